// Texts of the Radiza Devu crystal views (timeline, domain islands, archive, detail, topology) and
// of the memory card, in every locale. Keys the crystal views share with the shell live under
// `shell`; the views' own under `radiza`.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const crystal_view_texts_en = {
  shell: {},
  radiza: {
    tabs_label: 'Radiza Devu views',
    tab_timeline: 'Timeline',
    tab_islands: 'Domains',
    tab_archive: 'Archive',
    tab_recall: 'Ask',
    tab_projects: 'Projects',
  },
} as const;

type CrystalViewTexts = Widen<typeof crystal_view_texts_en>;

export const crystal_view_texts_zhCN: CrystalViewTexts = {
  shell: {},
  radiza: {
    tabs_label: 'Radiza Devu 视图',
    tab_timeline: '时间线',
    tab_islands: '领域',
    tab_archive: '归档',
    tab_recall: '提问',
    tab_projects: '项目',
  },
};

export const crystal_view_texts_zhTW: CrystalViewTexts = {
  shell: {},
  radiza: {
    tabs_label: 'Radiza Devu 檢視',
    tab_timeline: '時間軸',
    tab_islands: '領域',
    tab_archive: '封存',
    tab_recall: '提問',
    tab_projects: '專案',
  },
};

export const crystal_view_texts_ja: CrystalViewTexts = {
  shell: {},
  radiza: {
    tabs_label: 'Radiza Devu のビュー',
    tab_timeline: 'タイムライン',
    tab_islands: 'ドメイン',
    tab_archive: 'アーカイブ',
    tab_recall: '質問',
    tab_projects: 'プロジェクト',
  },
};

export const crystal_view_texts_ko: CrystalViewTexts = {
  shell: {},
  radiza: {
    tabs_label: 'Radiza Devu 보기',
    tab_timeline: '타임라인',
    tab_islands: '도메인',
    tab_archive: '보관함',
    tab_recall: '질문',
    tab_projects: '프로젝트',
  },
};
