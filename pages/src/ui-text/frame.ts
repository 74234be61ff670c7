// English texts of the page frame: window sizes (first, as the table starts with them), the page's
// regions, window buttons and the messages of opening files and windows.
export const frameUiTexts: Record<string, string> = {
  "小（960 × 640）": "Small (960 × 640)",
  "標準（1280 × 860）": "Standard (1280 × 860)",
  "大（1600 × 900）": "Large (1600 × 900)",
  "特大（1920 × 1080）": "Extra large (1920 × 1080)",
  "一覧に戻る": "Back to the list",
  "再生画面": "Player",
  "ハンバーガーメニュー": "Menu",
  "動画・音声・画像を開くか、ここにドロップしてください":
    "Open a video, audio, or image file, or drop it here",
  "動画（MP4・MOV・MKV・AVI・WMV など）・音声（MP3・M4A・WAV・FLAC・WMA など）・画像（JPEG・PNG・WebP・GIF・SVG・HEIC・AVIF）":
    "Video (MP4, MOV, MKV, AVI, WMV…), audio (MP3, M4A, WAV, FLAC, WMA…), images (JPEG, PNG, WebP, GIF, SVG, HEIC, AVIF)",
  "ファイルを開く": "Open file",
  "別窓でファイルを開く": "Open file in new window",
  "ライブ配信同時翻訳": "Live stream translation",
  "PCで再生中の英語を日本語にリアルタイムで訳します":
    "Translates English playing on your PC into Japanese in real time",
  "YouTubeで学習": "Study with YouTube",
  "YouTube の英語の動画を、字幕の一覧と日本語訳を見ながら学習します":
    "Study English YouTube videos with the caption list and Japanese translation",
  "メニュー": "Menu",
  "ブラウザを開けませんでした": "Couldn't open the browser",
  "ファイルを選択してください…": "Choose a file…",
  "ライブ翻訳を開けませんでした": "Couldn't open live translation",
  "YouTubeの画面を開けませんでした": "Couldn't open YouTube",
  "未保存の変更を破棄しますか？": "Discard unsaved changes?",
  "ファイルが選択されていません": "No file selected",
  "別窓で開くはアプリ版でのみ使えます。": "Opening in a new window is only available in the desktop app.",
  "元のサイズに戻す": "Restore",
  "最大化": "Maximize",
  "最小化": "Minimize",
  "閉じる": "Close",
  "別窓を開けませんでした。": "Couldn't open a new window.",
};
