// English texts of the live-translation windows (the subtitle window and the live-translate
// window's frame). The window title and "閉じる" are in the frame's part.
export const liveUiTexts: Record<string, string> = {
  "字幕ウィンドウ": "Subtitle window",
  "ここに訳が出ます": "Translations appear here",
  "英語の原文を表示": "Show the English original",
  "文字を小さく": "Smaller text",
  "文字を大きく": "Larger text",
};
