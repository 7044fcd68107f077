// Texts of the chat's conversation and history drawer in every locale, spread into the "chat"
// namespace. Kept apart so the chat can grow them without touching the other namespaces.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const chat_texts_en = {
  history_group_pinned: 'PINNED',
  history_group_today: 'TODAY',
  history_group_yesterday: 'YESTERDAY',
  history_group_last7: 'LAST 7 DAYS',
  history_group_last30: 'LAST 30 DAYS',
  history_group_older: 'OLDER',
  history_yesterday: 'yesterday',
  history_days_ago: '{n}d ago',
  history_weeks_ago: '{n}w ago',
  history_untitled: 'Untitled Chat',
  new_chat_title: 'New Chat',
  delete_chat_modal_body: 'Delete "{title}"? This action cannot be undone.',
  voice_message: 'Voice Message',
  unsent_sanctum: '{count} private file(s) were not sent — private content never leaves this device, so the AI has not seen them.',
  unsent_oversize: '{count} file(s) were too large to send, so the AI has not seen them.',
  unsent_unreadable: '{count} file(s) could not be read, so the AI has not seen them.',
  recovering_response: 'Recovering this response…',
};

export type ChatTexts = Widen<typeof chat_texts_en>;

export const chat_texts_zhCN: ChatTexts = {
  history_group_pinned: '已置顶',
  history_group_today: '今天',
  history_group_yesterday: '昨天',
  history_group_last7: '最近 7 天',
  history_group_last30: '最近 30 天',
  history_group_older: '更早',
  history_yesterday: '昨天',
  history_days_ago: '{n} 天前',
  history_weeks_ago: '{n} 周前',
  history_untitled: '未命名对话',
  new_chat_title: '新对话',
  delete_chat_modal_body: '删除“{title}”？此操作无法撤销。',
  voice_message: '语音消息',
  unsent_sanctum: '{count} 个私密文件未发送——私密内容从不离开本设备，AI 没有看到它们。',
  unsent_oversize: '{count} 个文件过大无法发送，AI 没有看到它们。',
  unsent_unreadable: '{count} 个文件无法读取，AI 没有看到它们。',
  recovering_response: '正在恢复这条回复…',
};

// Traditional Chinese shares the day words of Simplified Chinese; the rest differs.
export const chat_texts_zhTW: ChatTexts = {
  ...chat_texts_zhCN,
  history_group_pinned: '已釘選',
  history_weeks_ago: '{n} 週前',
  history_untitled: '未命名對話',
  new_chat_title: '新對話',
  delete_chat_modal_body: '刪除「{title}」？此操作無法復原。',
  voice_message: '語音訊息',
  unsent_sanctum: '{count} 個私密檔案未傳送——私密內容從不離開本裝置，AI 沒有看到它們。',
  unsent_oversize: '{count} 個檔案過大無法傳送，AI 沒有看到它們。',
  unsent_unreadable: '{count} 個檔案無法讀取，AI 沒有看到它們。',
  recovering_response: '正在復原這則回覆…',
};

export const chat_texts_ja: ChatTexts = {
  history_group_pinned: 'ピン留め',
  history_group_today: '今日',
  history_group_yesterday: '昨日',
  history_group_last7: '過去 7 日',
  history_group_last30: '過去 30 日',
  history_group_older: 'それ以前',
  history_yesterday: '昨日',
  history_days_ago: '{n}日前',
  history_weeks_ago: '{n}週間前',
  history_untitled: '無題のチャット',
  new_chat_title: '新しいチャット',
  delete_chat_modal_body: '「{title}」を削除しますか？この操作は元に戻せません。',
  voice_message: 'ボイスメッセージ',
  unsent_sanctum: '{count} 件のプライベートファイルは送信されていません。プライベートな内容はこのデバイスから出ないため、AI はそれを見ていません。',
  unsent_oversize: '{count} 件のファイルは大きすぎて送信できず、AI はそれを見ていません。',
  unsent_unreadable: '{count} 件のファイルは読み取れず、AI はそれを見ていません。',
  recovering_response: 'この応答を復元しています…',
};

export const chat_texts_ko: ChatTexts = {
  history_group_pinned: '고정됨',
  history_group_today: '오늘',
  history_group_yesterday: '어제',
  history_group_last7: '최근 7일',
  history_group_last30: '최근 30일',
  history_group_older: '이전',
  history_yesterday: '어제',
  history_days_ago: '{n}일 전',
  history_weeks_ago: '{n}주 전',
  history_untitled: '제목 없는 채팅',
  new_chat_title: '새 채팅',
  delete_chat_modal_body: '"{title}"을(를) 삭제할까요? 이 작업은 되돌릴 수 없습니다.',
  voice_message: '음성 메시지',
  unsent_sanctum: '비공개 파일 {count}개는 전송되지 않았습니다. 비공개 콘텐츠는 이 기기를 떠나지 않으므로 AI가 보지 못했습니다.',
  unsent_oversize: '파일 {count}개가 너무 커서 전송되지 않았으므로 AI가 보지 못했습니다.',
  unsent_unreadable: '파일 {count}개를 읽을 수 없어 AI가 보지 못했습니다.',
  recovering_response: '이 응답을 복구하는 중…',
};
