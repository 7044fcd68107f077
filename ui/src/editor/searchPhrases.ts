// The labels CodeMirror writes itself (the search panel, go-to-line and the notice a screen reader
// hears when a selection is deleted), taken from the message catalog.

import { EditorState, type Extension } from '@codemirror/state';
import type { t as translate } from '../i18n';

export function searchPhrases(t: typeof translate): Extension {
  return EditorState.phrases.of({
    Find: t('editor.search_find'),
    Replace: t('editor.search_replace'),
    next: t('editor.search_next'),
    previous: t('editor.search_previous'),
    all: t('editor.search_all'),
    'match case': t('editor.search_match_case'),
    'by word': t('editor.search_by_word'),
    regexp: t('editor.search_regexp'),
    replace: t('editor.search_replace_one'),
    'replace all': t('editor.search_replace_all'),
    close: t('editor.search_close'),
    'current match': t('editor.search_current_match'),
    'replaced $ matches': t('editor.search_replaced_matches'),
    'replaced match on line $': t('editor.search_replaced_one'),
    'on line': t('editor.search_on_line'),
    'Go to line': t('editor.search_go_to_line'),
    go: t('editor.search_go'),
    'Selection deleted': t('editor.selection_deleted'),
  });
}
