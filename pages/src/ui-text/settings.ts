// English texts of the settings dialog: language, background, hidden files, the study log's
// destinations and the startup window size.
export const settingsUiTexts: Record<string, string> = {
  "日本語": "Japanese",
  "英語": "English",
  "黒": "Black",
  "白": "White",
  "背景を透かす（すりガラス）": "See-through background (frosted glass)",
  "ウィンドウサイズ（{0}）はアプリ版でのみ変更できます":
    "The window size ({0}) can only be changed in the desktop app",
  "ウィンドウサイズを {0} に変更しました": "Window size changed to {0}",
  "ウィンドウサイズを変更できませんでした": "Couldn't change the window size",
  "設定": "Settings",
  "言語": "Language",
  "背景": "Background",
  "隠しファイル": "Hidden files",
  "表示": "Show",
  "非表示": "Hide",
  "学習記録の連携": "Study log destinations",
  "ウィンドウサイズ": "Window size",
  "現在のウィンドウサイズ": "Current window size",
  "現在のウィンドウサイズ（{0} × {1}）": "Current window size ({0} × {1})",
  "枠をドラッグしてから「現在のウィンドウサイズ」を選ぶと、その大きさを起動時に使えます":
    'Resize the window by dragging its edges, then choose "Current window size" to use that size at startup',
  "適用": "Apply",
  "Discord の連携": "Discord connection",
  "Slack の連携": "Slack connection",
  "ウィンドウサイズを選んでください": "Choose a window size",
  "現在のウィンドウサイズを取得できませんでした": "Couldn't get the current window size",
  "起動時サイズを {0} × {1} に保存しました": "Saved {0} × {1} as the startup size",
  "表示言語を切り替えると画面を読み込み直すため、次の処理は中止されます。\n{0}\n切り替えますか？":
    "Switching the language reloads the window, which stops:\n{0}\nSwitch anyway?",
};
