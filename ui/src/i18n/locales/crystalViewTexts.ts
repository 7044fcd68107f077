// Texts of the Radiza Devu crystal views (timeline, domain islands, archive, detail, topology) and
// of the memory card, in every locale. Keys the crystal views share with the shell live under
// `shell`; the views' own under `radiza`.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const crystal_view_texts_en = {
  shell: {},
  radiza: {},
} as const;

type CrystalViewTexts = Widen<typeof crystal_view_texts_en>;

export const crystal_view_texts_zhCN: CrystalViewTexts = {
  shell: {},
  radiza: {},
};

export const crystal_view_texts_zhTW: CrystalViewTexts = {
  shell: {},
  radiza: {},
};

export const crystal_view_texts_ja: CrystalViewTexts = {
  shell: {},
  radiza: {},
};

export const crystal_view_texts_ko: CrystalViewTexts = {
  shell: {},
  radiza: {},
};
