// Writing the service's title suggestion into its owner note: only when the title was never set by hand
// and the suggestion passes the title check against the note's own text.

import { qualifySemanticChatTitle } from '../titles/chatTitles';
import { historyNotePath, type HistoryFiles } from './historyFiles';
import { frontMatterValue, joinNote, quoteTitle, setFrontMatterKey, splitNote, unquoteValue } from './historyNote';

export interface SemanticTitleRequest {
  filename: string;
  proposedTitle: string;
  // Notes the user titled by hand since the page was loaded.
  manualHere: ReadonlySet<string>;
  outputLanguage?: string;
}

// Answers the written title, or null when the note keeps its title.
export async function writeSemanticTitle(files: HistoryFiles, vault: string, request: SemanticTitleRequest): Promise<string | null> {
  const path = historyNotePath(vault, request.filename);
  const raw = await files.readFile(path);
  if (raw.trim() === '') throw new Error(`semantic-title owner is empty: ${request.filename}`);
  const { frontMatter, body } = splitNote(raw);
  if (frontMatter === null) return null;
  if (request.manualHere.has(request.filename) || unquoteValue(frontMatterValue(frontMatter, 'title_manual') ?? '') === 'true') {
    return null;
  }
  const title = qualifySemanticChatTitle(request.proposedTitle, {
    currentTitle: unquoteValue(frontMatterValue(frontMatter, 'title') ?? ''),
    sourceText: body,
    outputLanguage: request.outputLanguage ?? 'auto',
  });
  if (title === null) return null;
  await files.writeFile(path, joinNote(setFrontMatterKey(frontMatter, 'title', [`title: ${quoteTitle(title)}`]), body.replace(/^\n/, '')));
  return title;
}
