// Texts of the private-folder panel and of the SELF page of traits, in every locale. The SELF
// page's keys are the chat's `mirror_` family.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const private_self_texts_en = {
  shell: {},
  chat: {},
  private_folders: {},
} as const;

type PrivateSelfTexts = Widen<typeof private_self_texts_en>;

export const private_self_texts_zhCN: PrivateSelfTexts = {
  shell: {},
  chat: {},
  private_folders: {},
};

export const private_self_texts_zhTW: PrivateSelfTexts = {
  shell: {},
  chat: {},
  private_folders: {},
};

export const private_self_texts_ja: PrivateSelfTexts = {
  shell: {},
  chat: {},
  private_folders: {},
};

export const private_self_texts_ko: PrivateSelfTexts = {
  shell: {},
  chat: {},
  private_folders: {},
};
