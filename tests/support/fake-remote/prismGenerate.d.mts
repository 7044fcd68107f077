// Types of the fake's generated decks, for tests written in TypeScript.

/** The deck text of an N-slide generated deck about `description`. */
export declare function generatedDeck(description: string, count: number): string;
/** Generated HTML for one slide; `offToken` puts a hex colour outside the theme's tokens in it. */
export declare function slideHtml(title: string, i: number, offToken?: boolean): string;
