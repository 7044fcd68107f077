// Whether a document tab is a Minutes record, which the editor shows as the record view instead
// of text. Only Markdown files are read for it, once per activation of the tab; a shown record
// also follows its file, so a record rewritten by "Retry later" shows its new text.

import { useEffect, useState } from 'react';
import { vaultEventBus } from '../memory';
import { samePath } from '../shell';
import { fsService } from '../shell';
import { useAppStore } from '../shell';
import { classifyMinutesRole } from './minutesFrontMatter';

export type MinutesRecordCheck = { kind: 'checking' } | { kind: 'document' } | { kind: 'record'; text: string };

export interface MinutesRecordFiles {
  readText(path: string): Promise<string>;
  /** Calls `onChange` whenever the file changes; answers the function that stops watching. */
  watch(path: string, onChange: () => void): () => void;
}

const is_markdown = /\.md$/i;

/** The check for one file's text: a record keeps its text for the view. */
export function minutesRecordCheck(path: string, text: string | null): MinutesRecordCheck {
  if (text === null || !is_markdown.test(path)) return { kind: 'document' };
  return classifyMinutesRole(text) === 'record' ? { kind: 'record', text } : { kind: 'document' };
}

/**
 * Follows one path: reads it (Markdown only) and answers "checking" until the first read lands.
 * While it is a record the file is watched and read again on every change, so a rewritten record
 * shows its new text; a note shown in the text editor is never watched, so typing the role into
 * it does not pull the editor away mid-sentence (it shows as a record the next time it opens).
 * A read that fails shows the text editor, which reports the failure itself. Results for a path
 * that is no longer asked about, and older reads behind newer ones, are dropped.
 */
export function followMinutesRecord(path: string, files: MinutesRecordFiles, onCheck: (check: MinutesRecordCheck) => void): () => void {
  if (!is_markdown.test(path)) {
    onCheck({ kind: 'document' });
    return () => {};
  }
  let live = true;
  let reads = 0;
  let unwatch: (() => void) | null = null;
  const settle = (ticket: number, check: MinutesRecordCheck) => {
    if (!live || ticket !== reads) return;
    if (check.kind === 'record' && unwatch === null) unwatch = files.watch(path, read);
    if (check.kind !== 'record' && unwatch !== null) {
      unwatch();
      unwatch = null;
    }
    onCheck(check);
  };
  function read() {
    const ticket = ++reads;
    files.readText(path).then(
      (text) => settle(ticket, minutesRecordCheck(path, text)),
      () => settle(ticket, { kind: 'document' }),
    );
  }
  read();
  return () => {
    live = false;
    unwatch?.();
  };
}

const shell_record_files: MinutesRecordFiles = {
  readText: (path) => fsService.readTextFile(path),
  watch: (path, onChange) => vaultEventBus.subscribe({ id: 'minutes-record-view', match: (changed) => samePath(changed, path), onEvent: onChange }),
};

/** The editor's hook: the check of `path` (null: no document shown). */
export function useMinutesRecordCheck(path: string | null, files: MinutesRecordFiles = shell_record_files): MinutesRecordCheck {
  const [state, setState] = useState<{ path: string; check: MinutesRecordCheck } | null>(null);
  useEffect(() => {
    if (path === null) return;
    return followMinutesRecord(path, files, (check) => {
      // The record view stands in for the text editor, so it also feeds the active text.
      if (check.kind === 'record' && useAppStore.getState().activeFile === path) useAppStore.getState().setActiveFileContent(check.text);
      setState({ path, check });
    });
  }, [path, files]);
  if (path === null || !is_markdown.test(path)) return { kind: 'document' };
  return state?.path === path ? state.check : { kind: 'checking' };
}
