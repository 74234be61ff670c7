// English texts of the sentence practice: the blanks and their review, the shadowing score card,
// the sentence tools and keys, and the sentence editor.
export const sentencePracticeUiTexts: Record<string, string> = {
  // The blanks, the review panel, the word scorer's verdicts and the sentence editor.
  "すばらしい！ほぼ完璧です": "Excellent! Almost perfect",
  "よくできています": "Well done",
  "あと少し。赤い単語を意識してみましょう": "Almost. Pay attention to the red words",
  "まずはゆっくり聞いてから試してみましょう": "Try listening slowly first, then try again",
  "（お手本より遅め）": "(slower than the model)",
  "（お手本より速め）": "(faster than the model)",
  "（ちょうどよい速さ）": "(good pace)",
  "クリックで空欄にする": "Click to blank this word",
  "クリックで空欄をやめる": "Click to stop blanking this word",
  "クリックで隠す": "Click to hide",
  "クリックで答えを表示": "Click to show the answer",
  "空欄はファイルを開いているときに作れます": "Open a file to make blanks",
  "空欄を戻しました「{0}」": "Restored \"{0}\"",
  "空欄にしました「{0}」（復習タブで復習できます）": "Blanked \"{0}\" (review it in the Review tab)",
  "空欄にしました「{0}」": "Blanked \"{0}\"",
  "復習（空欄をクリックすると答えが出ます）": "Review (click a blank to see the answer)",
  "文字起こしの文で聞き取れなかった単語をクリックすると空欄になり、ここに集まります。":
    "Click the words you couldn't catch in the transcript to blank them out. They're collected here.",
  "答えを隠す": "Hide answers",
  "答えをすべて表示": "Show all answers",
  "再生中": "Playing",
  "この文を再生して繰り返します": "Play and repeat this sentence",
  "覚えたので復習から外す": "Got it: remove from review",
  "この文が今の文字起こしに見つかりません": "This sentence isn't in the current transcript",
  "英文を直す": "Correct the sentence",
  "Enter で保存・Esc でやめる": "Enter to save, Esc to cancel",
  "やめる": "Cancel",
  "英文を空にはできません": "The sentence can't be empty",
  "英文を直しました": "Sentence corrected",
  "「{0}」は字幕ファイルでは書式として読まれるため、打ったとおりには保存できません":
    "A subtitle file would read \"{0}\" as formatting, so the sentence can't be saved as typed",
  "「{0}」は字幕ファイルでは時刻の行として読まれるため、打ったとおりには保存できません":
    "A subtitle file would read \"{0}\" as a subtitle's times, so the sentence can't be saved as typed",
  "この文には日本語の行があり、日本語を入れるとその行として読まれるため、打ったとおりには保存できません":
    "This sentence has a Japanese line: Japanese typed here would be read as part of it, so it can't be saved as typed",
  "この文には日本語の行があり、英字のない文はその行と合わせて日本語だけの字幕として読まれるため、打ったとおりには保存できません":
    "This sentence has a Japanese line: without an English letter, the subtitle file would read both as one written only in Japanese, so it can't be saved as typed",
  "文を読み込んでいます。少し待ってから直してください": "The sentences are still being read; correct it in a moment",
  // The shadowing score card ("閉じる" is in the frame's part).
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
  "マイクが見つかりません": "No microphone was found",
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
  // The tool bar, the row buttons, repeating, dictation, their guides and the sentence keys with their panel.
  "前の文": "Previous",
  "次の文": "Next",
  "リピーティング": "Repeating",
  "文が終わるたびに止まって、まねして言う間を入れます": "Stops after each sentence so you can say it back",
  "リピーティングの使い方": "How repeating works",
  "ディクテーション": "Dictation",
  "英文をかくして聞き取りの練習をします。文の右のキーボードのボタンで書き取って答え合わせできます":
    "Hide the sentences to practice listening. Use the keyboard button beside a sentence to write it and check",
  "ディクテーションの使い方": "How dictation works",
  "キー設定（前の文・次の文・リピートに使うキーを決めます）":
    "Keys (choose the keys for previous, next and repeat)",
  "書き取り（聞き取れた英文を書いて答え合わせ）": "Dictation (write what you heard, then check it)",
  "英文を編集（AIの聞き間違いを直す）": "Edit the sentence (fix what the AI misheard)",
  "シャドーイング採点（AIで発話を採点）": "Shadowing score (the AI scores your speech)",
  "この文を1回再生します": "Playing this sentence once",
  "{0}番目の文から再生します": "Playing from sentence {0}",
  "まねして言ってみましょう（{0}秒）": "Say it back ({0} s)",
  "リピーティング：文が終わるたびに、まねして言う間を入れます":
    "Repeating: a pause after each sentence for you to say it back",
  "リピーティングを終えました": "Repeating off",
  "この文を0.75倍でリピートします（もう一度押すと解除）": "Repeating this sentence at 0.75× (press again to stop)",
  "リピートを解除しました": "Stopped repeating",
  "{0}番目の文へ移動しました": "Moved to sentence {0}",
  "ディクテーション：英文をかくしました。文の右のキーボードのボタンで書き取れます":
    "Dictation: sentences hidden. Use the keyboard button beside a sentence to write what you heard",
  "ディクテーションを終えました。英文をすべて表示しています": "Dictation off. All sentences are shown",
  "聞き取れた英文を書いてください": "Write the sentence you heard",
  "聞き取れた英文": "The sentence you heard",
  "Enter で答え合わせ・Esc で閉じる": "Enter to check, Esc to close",
  "正解を見る": "Check the answer",
  "聞き取れた英文を書いてから押してください": "Write what you heard first",
  "ちがう・余分な語: {0}": "Wrong or extra words: {0}",
  // The guides.
  "わかった": "Got it",
  "文が終わるたびに再生が止まり、まねして言うための間が入ります":
    "Playback stops after each sentence, leaving a pause for you to say it back",
  "間のあいだに、聞こえたとおりに声に出してまねしてみましょう。間の長さは文の長さに合わせて自動で決まります":
    "During the pause, say it out loud just as you heard it. The pause fits the sentence's length",
  "間が終わると次の文が流れます。同じ文をくり返したいときは、文の右の":
    "Then the next sentence plays. To keep practicing one sentence, use the",
  "ボタンでリピートしながら使えます": "button beside it to repeat it",
  "自分の発音を採点したいときは、文の右の": "To have your speech scored, use the",
  "ボタン（シャドーイング採点）を使います。": "button beside a sentence (shadowing score).",
  "英文がかくれます。文の左の ▶ を押すと、その文だけ再生して止まります。聞き取ってみましょう":
    "The sentences are hidden. Press ▶ at the left of a sentence to play just that one, then try to catch it",
  "文の右の": "Press the",
  "ボタンを押して、聞き取れた英文を書きます": "button beside a sentence and write what you heard",
  "「正解を見る」で答え合わせ。合っていた単語は緑、ちがう単語は赤になります":
    "\"Check the answer\" shows it: right words turn green, wrong ones red",
  "文をクリックすると、その文の英文だけ見られます。": "Click a sentence to see just that one.",
  // The sentence keys.
  "前の文に戻る": "Go back to the previous sentence",
  "次の文に進む": "Go on to the next sentence",
  "英文をリピートする（もう一度押すと解除）": "Repeat the sentence (press again to stop)",
  "ゆっくりリピートする（0.75倍・もう一度押すと解除）": "Repeat slowly (0.75×, press again to stop)",
  "キー設定": "Keys",
  "枠を押してから、割り当てたいキーを押してください。Backspace で解除、Esc でやめます。":
    "Click a box, then press the key you want. Backspace clears it, Esc cancels.",
  "はじめの設定に戻す": "Reset to defaults",
  "「{0}」に {1} キーを割り当てました": "Set {1} for \"{0}\"",
  "キー設定をはじめに戻しました": "Keys are back to the defaults",
};
