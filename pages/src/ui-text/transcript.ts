// English texts of the transcript views: the sentence list, the caption, the video study panel
// and the memo of the audio view.
export const transcriptUiTexts: Record<string, string> = {
  "文の操作": "Sentence tools",
  "文字おこし": "Transcribe",
  "日本語訳": "Japanese translation",
  "文": "Sentences",
  "文の一覧": "Sentences",
  "文字起こしすると、ここに文の一覧が出ます。文をクリックすると、その文から再生できます。":
    "Transcribe to list the sentences here. Click a sentence to play from it.",
  "クリックでこの文から再生": "Click to play from this sentence",
  "クリックでこの文だけ再生": "Click to play just this sentence",
  "クリックで英文を表示": "Click to show the sentence",
  "この文をリピート": "Repeat this sentence",
  "リピート中（クリックで解除）": "Repeating (click to stop)",
  "この文を繰り返します（{0} 〜 {1}）": "Repeating this sentence ({0} – {1})",
  "この音声のメモ": "Notes for this audio file",
  "時刻を挿入": "Insert time",
  "今の再生位置の時刻をメモに書き込みます": "Writes the current playback time into the memo",
  "メモは音声の再生中に使えます": "Memo is available while audio is playing",
  "「{0}」は UTF-8 ではないため、書き換えずに残しました":
    "\"{0}\" isn't UTF-8 text, so it was left as it is",
  "「{0}」を読めないため、書き換えずに残しました": "Couldn't read \"{0}\", so it was left as it is",
  "「{0}」を読めないため、書き換えずに残しました: {1}":
    "Couldn't read \"{0}\", so it was left as it is: {1}",
};
