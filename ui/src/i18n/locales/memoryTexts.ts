// Texts of crystallization (the crystallizer's notices, in the `core` namespace) and of the
// Zidov Ovodo status bar, inbox and watched-folder action, in every locale.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const crystallizer_texts_en = {
  crystallizer_already: '⬡ This file has already been crystallized.',
  crystallizer_too_large: '⬡ File too large (>20MB) for auto-crystallization.',
  crystallizer_sanctum_blocked: '⬡ Private content never goes to the cloud — crystallization stays off here until on-device models land.',
  crystallizer_processing_multimodal: '⬡ Crystallizing multimodal file... Forging memory.',
  crystallizer_processing: '⬡ Crystallizing... Forging memory.',
  crystallizer_failed: '⬡ Crystallization failed: {msg}',
  crystallizer_forged: '⬡ Crystal forged: {name}',
  crystallizer_empty: '⬡ File is empty, nothing to crystallize.',
  crystallizer_too_long: '⬡ File too long for auto-crystallization. Marked for manual review.',
  crystallizer_unknown_error: 'Unknown error',
} as const;

type CrystallizerTexts = Widen<typeof crystallizer_texts_en>;

export const crystallizer_texts_zhCN: CrystallizerTexts = {
  crystallizer_already: '⬡ 此文件已经结晶过了。',
  crystallizer_too_large: '⬡ 文件过大（>20MB），无法自动结晶。',
  crystallizer_sanctum_blocked: '⬡ 私域内容绝不上云——在本地模型就绪之前，这里不进行结晶。',
  crystallizer_processing_multimodal: '⬡ 正在结晶多模态文件……锻造记忆中。',
  crystallizer_processing: '⬡ 正在结晶……锻造记忆中。',
  crystallizer_failed: '⬡ 结晶失败：{msg}',
  crystallizer_forged: '⬡ 晶体已锻造：{name}',
  crystallizer_empty: '⬡ 文件为空，没有可结晶的内容。',
  crystallizer_too_long: '⬡ 文件过长，无法自动结晶。已标记为人工审阅。',
  crystallizer_unknown_error: '未知错误',
};

export const crystallizer_texts_zhTW: CrystallizerTexts = {
  crystallizer_already: '⬡ 此檔案已經結晶過了。',
  crystallizer_too_large: '⬡ 檔案過大（>20MB），無法自動結晶。',
  crystallizer_sanctum_blocked: '⬡ 私域內容絕不上雲——在本機模型就緒之前，這裡不進行結晶。',
  crystallizer_processing_multimodal: '⬡ 正在結晶多模態檔案……鍛造記憶中。',
  crystallizer_processing: '⬡ 正在結晶……鍛造記憶中。',
  crystallizer_failed: '⬡ 結晶失敗：{msg}',
  crystallizer_forged: '⬡ 晶體已鍛造：{name}',
  crystallizer_empty: '⬡ 檔案為空，沒有可結晶的內容。',
  crystallizer_too_long: '⬡ 檔案過長，無法自動結晶。已標記為人工審閱。',
  crystallizer_unknown_error: '未知錯誤',
};

export const crystallizer_texts_ja: CrystallizerTexts = {
  crystallizer_already: '⬡ このファイルはすでに結晶化されています。',
  crystallizer_too_large: '⬡ ファイルが大きすぎます（20MB 超）。自動結晶化できません。',
  crystallizer_sanctum_blocked: '⬡ プライベートな内容はクラウドに送られません。端末上のモデルが使えるようになるまで、ここでは結晶化できません。',
  crystallizer_processing_multimodal: '⬡ マルチモーダルファイルを結晶化しています… 記憶を鍛造中。',
  crystallizer_processing: '⬡ 結晶化しています… 記憶を鍛造中。',
  crystallizer_failed: '⬡ 結晶化に失敗しました: {msg}',
  crystallizer_forged: '⬡ クリスタルを鍛造しました: {name}',
  crystallizer_empty: '⬡ ファイルが空のため、結晶化する内容がありません。',
  crystallizer_too_long: '⬡ ファイルが長すぎるため自動結晶化できません。手動レビュー待ちにしました。',
  crystallizer_unknown_error: '不明なエラー',
};

export const crystallizer_texts_ko: CrystallizerTexts = {
  crystallizer_already: '⬡ 이 파일은 이미 결정화되었습니다.',
  crystallizer_too_large: '⬡ 파일이 너무 커서(20MB 초과) 자동 결정화할 수 없습니다.',
  crystallizer_sanctum_blocked: '⬡ 비공개 콘텐츠는 절대 클라우드로 가지 않습니다. 기기 내 모델이 준비될 때까지 여기서는 결정화가 꺼져 있습니다.',
  crystallizer_processing_multimodal: '⬡ 멀티모달 파일을 결정화하는 중… 기억을 벼리는 중.',
  crystallizer_processing: '⬡ 결정화하는 중… 기억을 벼리는 중.',
  crystallizer_failed: '⬡ 결정화 실패: {msg}',
  crystallizer_forged: '⬡ 크리스털을 벼렸습니다: {name}',
  crystallizer_empty: '⬡ 파일이 비어 있어 결정화할 내용이 없습니다.',
  crystallizer_too_long: '⬡ 파일이 너무 길어 자동 결정화할 수 없습니다. 수동 검토로 표시했습니다.',
  crystallizer_unknown_error: '알 수 없는 오류',
};

export const nightwatch_texts_en = {
  inbox_title: 'Zidov Ovodo inbox',
  inbox_close: 'Close',
  inbox_loading: 'Loading proposals…',
  inbox_empty: 'No proposals are waiting.',
  inbox_drain_failed: 'Proposals could not be fetched. They stay on the service; the next check tries again.',
  inbox_needs_key: 'Zidov Ovodo needs your API key to fetch proposals: add it under Settings → Account.',
  kind_connection: 'Connection',
  kind_crystal: 'Crystal',
  connects: '{a} ↔ {b}',
  confidence: 'Confidence {value}',
  endorse: 'Endorse',
  reject: 'Reject',
  undo: 'Undo',
  rejected: 'Proposal rejected.',
  status_scanning: 'Zidov Ovodo is looking for connections…',
  status_waiting: 'Zidov Ovodo: {count} proposals waiting',
  status_waiting_one: 'Zidov Ovodo: {count} proposal waiting',
  watch_folder: 'Watch with Zidov Ovodo',
  added_to_watch: 'Zidov Ovodo now watches {folder}',
  act_read: 'Zidov Ovodo read {count} notes',
  private_folder: 'A private folder cannot be watched: its notes never leave this device.',
} as const;

type NightwatchTexts = Widen<typeof nightwatch_texts_en>;

export const nightwatch_texts_zhCN: NightwatchTexts = {
  inbox_title: 'Zidov Ovodo 收件箱',
  inbox_close: '关闭',
  inbox_loading: '正在加载提议…',
  inbox_empty: '没有待处理的提议。',
  inbox_drain_failed: '无法获取提议。它们仍保留在服务端，下次检查时会重试。',
  inbox_needs_key: 'Zidov Ovodo 需要你的 API 密钥才能获取提议：请在 设置 → 账户 中添加。',
  kind_connection: '关联',
  kind_crystal: '晶体',
  connects: '{a} ↔ {b}',
  confidence: '置信度 {value}',
  endorse: '采纳',
  reject: '拒绝',
  undo: '撤销',
  rejected: '已拒绝提议。',
  status_scanning: 'Zidov Ovodo 正在寻找关联…',
  status_waiting: 'Zidov Ovodo：{count} 条提议待处理',
  status_waiting_one: 'Zidov Ovodo：{count} 条提议待处理',
  watch_folder: '交给 Zidov Ovodo 守望',
  added_to_watch: 'Zidov Ovodo 现在守望 {folder}',
  act_read: 'Zidov Ovodo 已读取 {count} 篇笔记',
  private_folder: '私域文件夹无法被守望：其中的笔记绝不离开本设备。',
};

export const nightwatch_texts_zhTW: NightwatchTexts = {
  inbox_title: 'Zidov Ovodo 收件匣',
  inbox_close: '關閉',
  inbox_loading: '正在載入提議…',
  inbox_empty: '沒有待處理的提議。',
  inbox_drain_failed: '無法取得提議。它們仍保留在服務端，下次檢查時會重試。',
  inbox_needs_key: 'Zidov Ovodo 需要你的 API 金鑰才能取得提議：請在 設定 → 帳戶 中新增。',
  kind_connection: '關聯',
  kind_crystal: '晶體',
  connects: '{a} ↔ {b}',
  confidence: '信賴度 {value}',
  endorse: '採納',
  reject: '拒絕',
  undo: '復原',
  rejected: '已拒絕提議。',
  status_scanning: 'Zidov Ovodo 正在尋找關聯…',
  status_waiting: 'Zidov Ovodo：{count} 則提議待處理',
  status_waiting_one: 'Zidov Ovodo：{count} 則提議待處理',
  watch_folder: '交給 Zidov Ovodo 守望',
  added_to_watch: 'Zidov Ovodo 現在守望 {folder}',
  act_read: 'Zidov Ovodo 已讀取 {count} 篇筆記',
  private_folder: '私域資料夾無法被守望：其中的筆記絕不離開本裝置。',
};

export const nightwatch_texts_ja: NightwatchTexts = {
  inbox_title: 'Zidov Ovodo 受信箱',
  inbox_close: '閉じる',
  inbox_loading: '提案を読み込んでいます…',
  inbox_empty: '待機中の提案はありません。',
  inbox_drain_failed: '提案を取得できませんでした。提案はサービス側に残っており、次の確認で再試行します。',
  inbox_needs_key: 'Zidov Ovodo が提案を取得するには API キーが必要です。設定 → アカウントで追加してください。',
  kind_connection: 'つながり',
  kind_crystal: 'クリスタル',
  connects: '{a} ↔ {b}',
  confidence: '確信度 {value}',
  endorse: '採用',
  reject: '却下',
  undo: '元に戻す',
  rejected: '提案を却下しました。',
  status_scanning: 'Zidov Ovodo がつながりを探しています…',
  status_waiting: 'Zidov Ovodo: 提案 {count} 件が待機中',
  status_waiting_one: 'Zidov Ovodo: 提案 {count} 件が待機中',
  watch_folder: 'Zidov Ovodo で見守る',
  added_to_watch: 'Zidov Ovodo が {folder} を見守ります',
  act_read: 'Zidov Ovodo がノート {count} 件を読みました',
  private_folder: 'プライベートフォルダーは見守れません。そのノートはこの端末から出ません。',
};

export const nightwatch_texts_ko: NightwatchTexts = {
  inbox_title: 'Zidov Ovodo 받은편지함',
  inbox_close: '닫기',
  inbox_loading: '제안을 불러오는 중…',
  inbox_empty: '대기 중인 제안이 없습니다.',
  inbox_drain_failed: '제안을 가져오지 못했습니다. 제안은 서비스에 남아 있으며 다음 확인 때 다시 시도합니다.',
  inbox_needs_key: 'Zidov Ovodo가 제안을 가져오려면 API 키가 필요합니다. 설정 → 계정에서 추가하세요.',
  kind_connection: '연결',
  kind_crystal: '크리스털',
  connects: '{a} ↔ {b}',
  confidence: '신뢰도 {value}',
  endorse: '승인',
  reject: '거절',
  undo: '실행 취소',
  rejected: '제안을 거절했습니다.',
  status_scanning: 'Zidov Ovodo가 연결을 찾는 중…',
  status_waiting: 'Zidov Ovodo: 제안 {count}개 대기 중',
  status_waiting_one: 'Zidov Ovodo: 제안 {count}개 대기 중',
  watch_folder: 'Zidov Ovodo로 지켜보기',
  added_to_watch: 'Zidov Ovodo가 이제 {folder}을(를) 지켜봅니다',
  act_read: 'Zidov Ovodo가 노트 {count}개를 읽었습니다',
  private_folder: '비공개 폴더는 지켜볼 수 없습니다. 그 노트는 이 기기를 떠나지 않습니다.',
};
