// Auto-save of the open document. Writes wait for a 1,000 ms pause in typing and are chained,
// so a flush and a timer never write at the same time.
//
// Before each write the file on disk is compared with the text this editor last loaded or
// wrote (the file's revision as the editor knows it). When someone else changed it meanwhile
// (the assistant or another program), the user's text is not written over theirs: it is saved
// beside it under a free name and the editor is told, so both texts survive.
//
// A pending save is flushed, never dropped, when the editor is torn down or the window closes.

export const autosave_delay_ms = 1000;

export interface DocumentFiles {
  /** Null when the file does not exist (any more). */
  readText(path: string): Promise<string | null>;
  /** Creates missing parent folders. */
  writeText(path: string, text: string): Promise<void>;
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
      const onDisk = await this.files.readText(path);
      if (onDisk !== null && onDisk !== this.base_ && onDisk !== text) {
        const copyPath = await this.files.conflictCopyPath(path);
        await this.files.writeText(copyPath, text);
        // Later saves go to the copy, which now holds the user's text.
        this.path_ = copyPath;
        this.base_ = text;
        this.onOutcome({ kind: 'kept_both', path, copyPath, text });
        return;
      }
      if (onDisk !== text) await this.files.writeText(path, text);
      this.base_ = text;
      this.onOutcome({ kind: 'saved', path, text });
    } catch (error) {
      // The text stays pending unless newer typing replaced it, so the next pause retries.
      if (this.pending_ === null) this.pending_ = text;
      this.onOutcome({ kind: 'failed', path, error });
    }
  }
}
