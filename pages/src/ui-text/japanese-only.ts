// Interface texts that have no English entry and show in Japanese in both languages. The check of
// the table accepts a Japanese text in the markup or in a `uiText` call only when it is a key of
// the table or stands here, so a mistyped key cannot slip through.
export const japaneseOnlyUiTexts: readonly string[] = [
  "ウィンドウ", // the window buttons' group
  "お試し用", // the sample banner's label
  "英語のサンプル音声（文字起こし済み・約40秒）",
  "サンプルで試す",
  "サンプル音声を開けませんでした",
  // the transcription dialog's time estimate
  "このPCでの目安：音声1分あたり約{0}かかります。",
  "この音声（{0}）は、約{1}で終わる見込みです。",
  "はじめは1〜3分ほどの短い音声で試すのがおすすめです。",
  "CPUだけのPCでは、文字起こしに時間がかかります。はじめは1〜3分ほどの短い音声で試すのがおすすめです。また、文字起こしは裏で進むので、その間もアプリを使えます。",
];
