// English texts of the shadowing score card ("閉じる" is in the frame's part).
export const scoreCardUiTexts: Record<string, string> = {
  "シャドーイング採点": "Shadowing score",
  "同時に話す（シャドーイング）": "Speak along (shadowing)",
  "聞いてから話す（リピート）": "Listen, then speak (repeat)",
  "ヘッドホンを使うと、お手本の音を拾わずに正しく採点できます":
    "Use headphones so the microphone doesn't pick up the audio and the score stays accurate",
  "● 録音して採点": "● Record and score",
  "■ 止めて採点": "■ Stop and score",
  "● もう一度録音": "● Record again",
  "お手本を聞く": "Listen to the model",
  "自分の声を聞く": "Hear yourself",
  "採点はアプリ版でのみ使えます": "Scoring works only in the desktop app",
  "この環境ではマイクを使えません": "The microphone isn't available here",
  "マイクを使えません: {0}": "Can't use the microphone: {0}",
  "お手本に合わせて、同時に話してください…": "Speak along with the audio…",
  "お手本を聞いてください…": "Listen to the audio…",
  "どうぞ、まねして言ってください…（話し終えたら「止めて採点」）":
    "Now say it back… (press \"Stop and score\" when you're done)",
  "声が聞き取れませんでした。マイクの音量や接続を確かめてください":
    "No voice was picked up. Check the microphone volume and connection",
  "採点しています…（初回はAIモデルの読み込みに少し時間がかかります）":
    "Scoring… (the first time takes a little longer while the AI model loads)",
  "採点できませんでした": "Couldn't score this take",
  "点": "points",
  "AIが聞き取った文: {0}": "What the AI heard: {0}",
  "お手本にない語: {0}": "Words not in the sentence: {0}",
  "話した長さ {0}秒 / お手本 {1}秒 {2}": "You: {0} s / model: {1} s {2}",
};
