// Texts of the add-to-project sheet and the commands that open it, in every locale.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const project_texts_en = {
  add_to_project: 'Add to project',
  sheet_files: '{n} files',
  sheet_empty: 'No projects yet — create one below',
  new_project: 'New project',
  added_to: 'Added to “{title}”',
  nothing_added: 'Nothing added (private files stay out)',
  cancel: 'Cancel',
  create: 'Create',
} as const;

type ProjectTexts = Widen<typeof project_texts_en>;

export const project_texts_zhCN: ProjectTexts = {
  add_to_project: '添加到项目',
  sheet_files: '{n} 个文件',
  sheet_empty: '还没有项目——在下方新建一个',
  new_project: '新建项目',
  added_to: '已添加到“{title}”',
  nothing_added: '未添加任何内容（私域文件不会加入）',
  cancel: '取消',
  create: '创建',
};

export const project_texts_zhTW: ProjectTexts = {
  add_to_project: '加入專案',
  sheet_files: '{n} 個檔案',
  sheet_empty: '還沒有專案——在下方新增一個',
  new_project: '新增專案',
  added_to: '已加入「{title}」',
  nothing_added: '未加入任何內容（私域檔案不會加入）',
  cancel: '取消',
  create: '建立',
};

export const project_texts_ja: ProjectTexts = {
  add_to_project: 'プロジェクトに追加',
  sheet_files: '{n} 件のファイル',
  sheet_empty: 'プロジェクトはまだありません — 下で作成できます',
  new_project: '新しいプロジェクト',
  added_to: '「{title}」に追加しました',
  nothing_added: '追加されたものはありません（プライベートなファイルは対象外です）',
  cancel: 'キャンセル',
  create: '作成',
};

export const project_texts_ko: ProjectTexts = {
  add_to_project: '프로젝트에 추가',
  sheet_files: '파일 {n}개',
  sheet_empty: '아직 프로젝트가 없습니다 — 아래에서 만드세요',
  new_project: '새 프로젝트',
  added_to: '“{title}”에 추가했습니다',
  nothing_added: '추가된 항목이 없습니다 (비공개 파일은 제외됩니다)',
  cancel: '취소',
  create: '만들기',
};
