// Auto-save of the open document. Writes wait for a 1,000 ms pause in typing and are chained,
// so a flush and a timer never write at the same time.
//
// Each write is bound to the text this editor last loaded or wrote (the file's revision as the
// editor knows it), and the comparison and the write are one step of the core, taken under the
// lock the assistant's writes take: no other write can land between them. When someone else
// changed the file meanwhile (the assistant or another program), the user's text is not written
// over theirs: it is saved beside it under a free name and the editor is told, so both texts
// survive.
//
// A pending save is flushed, never dropped, when the editor is torn down or the window closes.

export const autosave_delay_ms = 1000;

/** "conflict": the file no longer held the base text, and nothing was written. */
export type SaveAnswer = { readonly kind: 'written' } | { readonly kind: 'conflict' };

export interface DocumentFiles {
  /**
   * Writes `text` at `path` unless the file no longer holds `base` (null: unless a file is there);
   * compares and writes in one step. A file that is gone is created again, with missing parent
   * folders.
   */
  saveText(path: string, text: string, base: string | null): Promise<SaveAnswer>;
  /** A free path beside `path` for keeping the user's text. */
  conflictCopyPath(path: string): Promise<string>;
}

export type SaveOutcome =
  | { readonly kind: 'saving'; readonly path: string }
  | { readonly kind: 'saved'; readonly path: string; readonly text: string }
  | { readonly kind: 'kept_both'; readonly path: string; readonly copyPath: string; readonly text: string }
  | { readonly kind: 'failed'; readonly path: string; readonly error: unknown };

export class DocumentSaver {
  private pending_: string | null = null;
  private timer_: ReturnType<typeof setTimeout> | null = null;
  private chain_: Promise<void> = Promise.resolve();

  constructor(
    private readonly files: DocumentFiles,
    private path_: string,
    private base_: string,
    private readonly onOutcome: (outcome: SaveOutcome) => void,
  ) {}

  get path(): string {
    return this.path_;
  }

  get hasPending(): boolean {
    return this.pending_ !== null;
  }

  /** The text last read from or written to the file. */
  get baseText(): string {
    return this.base_;
  }

  /** The file was moved or renamed: pending and later saves go to its new path. */
  moveTo(path: string): void {
    this.path_ = path;
  }

  /** The file was read again (a clean reload). */
  rebase(text: string): void {
    this.base_ = text;
  }

  schedule(text: string): void {
    this.pending_ = text;
    if (this.timer_ !== null) clearTimeout(this.timer_);
    this.timer_ = setTimeout(() => void this.flush(), autosave_delay_ms);
  }

  /** Writes a pending text now; resolves once every queued write has finished. */
  flush(): Promise<void> {
    if (this.timer_ !== null) clearTimeout(this.timer_);
    this.timer_ = null;
    const text = this.pending_;
    this.pending_ = null;
    if (text !== null) this.chain_ = this.chain_.then(() => this.write(text));
    return this.chain_;
  }

  private async write(text: string): Promise<void> {
    const path = this.path_;
    this.onOutcome({ kind: 'saving', path });
    try {
      const answer = await this.files.saveText(path, text, this.base_);
      if (answer.kind === 'conflict') {
        const copyPath = await this.files.conflictCopyPath(path);
        // The copy never replaces a file: a name taken meanwhile fails this save, and the next
        // pause picks another.
        if ((await this.files.saveText(copyPath, text, null)).kind === 'conflict') throw new Error(`Conflict copy name was taken: ${copyPath}`);
        // Later saves go to the copy, which now holds the user's text.
        this.path_ = copyPath;
        this.base_ = text;
        this.onOutcome({ kind: 'kept_both', path, copyPath, text });
        return;
      }
      this.base_ = text;
      this.onOutcome({ kind: 'saved', path, text });
    } catch (error) {
      // The text stays pending unless newer typing replaced it, so the next pause retries.
      if (this.pending_ === null) this.pending_ = text;
      this.onOutcome({ kind: 'failed', path, error });
    }
  }
}
