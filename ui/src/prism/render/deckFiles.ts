// The file calls the deck modules make, behind one small interface so tests can hand in a
// folder fixture instead of the shell.

import { fsService } from '../../shell';

export interface DeckFiles {
  readTextFile(path: string): Promise<string>;
  writeTextFile(path: string, contents: string): Promise<void>;
}

export const shellDeckFiles: DeckFiles = {
  readTextFile: (path) => fsService.readTextFile(path) as Promise<string>,
  writeTextFile: (path, contents) => fsService.writeTextFile(path, contents),
};
