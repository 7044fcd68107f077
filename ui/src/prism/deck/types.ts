// The parsed form of a deck. The deck text stays the source of truth: these records are rebuilt
// from it after every change and never written back directly.

export interface YoutubeHistoryItem {
  id: string;
  title?: string;
  added?: string;
}

export type FrontmatterValue = string | boolean | YoutubeHistoryItem[];

export interface Frontmatter {
  type: string;
  title: string;
  theme: string;
  aspect_ratio: string;
  created_at: string;
  author: string;
  lang: string;
  slide_numbers: boolean | string;
  youtube_history?: YoutubeHistoryItem[];
  [key: string]: FrontmatterValue | undefined;
}

export interface Slide {
  index: number;
  rawMarkdown: string;
  title: string;
  bodyMarkdown: string;
  layout: string;
  image?: string;
  imageUrls?: string[];
  imagePrompt?: string;
  bgColor?: string;
  bgImage?: string;
  transition?: string;
  speakerNotes?: string;
  imageFit?: string;
  imageAlign?: string;
  imageFilter?: string;
  imageOpacity?: string;
  imageOrder?: string;
  imageTitle?: string;
  imageAlt?: string;
  video?: string;
  renderPath?: string;
  generativeHtml?: string;
  isTextPatched?: boolean;
}

export interface Presentation {
  frontmatter: Frontmatter;
  slides: Slide[];
  rawContent: string;
  /**
   * Raw body part index of each slide, by slide index. The parser drops empty parts (two
   * separators with nothing between them) while edits address raw parts, so every edit and
   * cursor lookup maps through this table.
   */
  partIndexes: number[];
}
