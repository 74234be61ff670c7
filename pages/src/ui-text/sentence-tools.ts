// English texts of the sentence practice tools: the tool bar, the row buttons, repeating,
// dictation, their guides and the sentence keys with their panel.
export const sentenceToolsUiTexts: Record<string, string> = {
  "◀ 前の文": "◀ Previous",
  "次の文 ▶": "Next ▶",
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
