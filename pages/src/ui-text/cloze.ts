// English texts of the cloze blanks, the review panel, the word scorer's verdicts and the
// sentence editor.
export const clozeUiTexts: Record<string, string> = {
  "すばらしい！ほぼ完璧です": "Excellent! Almost perfect",
  "よくできています": "Well done",
  "あと少し。赤い単語を意識してみましょう": "Almost. Pay attention to the red words",
  "まずはゆっくり聞いてから試してみましょう": "Try listening slowly first, then try again",
  "（お手本より遅め）": "(slower than the model)",
  "（お手本より速め）": "(faster than the model)",
  "（ちょうどよい速さ）": "(good pace)",
};
