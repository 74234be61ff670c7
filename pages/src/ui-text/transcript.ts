// English texts of the transcript: the sentence list, the caption, the video study panel, the memo
// of the audio view, the transcription dialog, the job chip, the folder batch and the translation of
// transcript lines (the time estimates show in Japanese in both languages).
export const transcriptUiTexts: Record<string, string> = {
  "文の操作": "Sentence tools",
  "文字おこし": "Transcribe",
  "日本語訳": "Japanese translation",
  "文": "Sentences",
  "文の一覧": "Sentences",
  "文字起こしすると、ここに文の一覧が出ます。文をクリックすると、その文から再生できます。":
    "Transcribe to list the sentences here. Click a sentence to play from it.",
  "「{0}」を読めません": "Can't read “{0}”",
  "「{0}」を読めません: {1}": "Can't read “{0}”: {1}",
  "字幕として読める行がありません": "nothing in it reads as subtitles",
  "文字起こしに失敗しました: {0}": "Transcription failed: {0}",
  "インターネットに接続できているか確かめてから、もう一度「文字おこし」を押してください。":
    "Check that the computer is connected to the internet, then press Transcribe again.",
  "ファイルが再生できるか確かめてから、もう一度「文字おこし」を押してください。":
    "Check that the file plays, then press Transcribe again.",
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
  "「{0}」がほかのアプリで書き換えられていたため、読み込み直しました":
    "\"{0}\" was changed by another program, so it was loaded again",
  "「{0}」はほかのアプリで書き換えられています。置き換えますか？":
    "\"{0}\" has been changed by another program. Replace it?",
  "「{0}」はほかのアプリで書き換えられていたため、書き換えずに残しました":
    "\"{0}\" had been changed by another program, so it was left as it is",
  "「{0}」があります。訳した内容で置き換えますか？": "\"{0}\" is already there. Replace it with the translation?",
  "キャンセルされました": "Canceled",
  "「{0}」にこの文が見つからないため、書き換えずに残しました":
    "This sentence isn't in \"{0}\", so the file was left as it is",
  "この字幕は日本語だけで書かれているため、訳を書き込む行がありません":
    "This subtitle is written only in Japanese, so there is no line to hold its translation",
  "この訳には日本語の文字がなく、字幕ファイルでは英文の一部として読まれるため、書き込みませんでした":
    "This translation holds no Japanese characters, so the subtitle file would read it as part of the English; it wasn't written",
  "書き込むと「{0}」のどの行が日本語の行として読まれるかが変わるため、書き込みませんでした":
    "Writing it would change which lines of “{0}” read as Japanese lines, so it wasn't written",
  "「{0}」に読める字幕がないため、書き換えずに残しました":
    "\"{0}\" holds no subtitles the app can read, so it was left as it is",
  "「{0}」の字幕は、どの文とも時刻が合いません": "The subtitles in \"{0}\" match no sentence's time",
  "「{0}」は Shift_JIS（CP932）の字幕として読みました。書き換えはしません":
    "\"{0}\" was read as Shift_JIS (CP932) subtitles; the app won't rewrite it",
  "「{0}」は UTF-8 ではないため、読めない文字を置き換えて表示しています。確かめずに書き換えることはしません":
    "\"{0}\" isn't UTF-8 text: characters that couldn't be read are shown replaced, and the app won't rewrite it without asking",
  "「{0}」は前の文字起こしの文に合わせて作られた訳です。今の文とは合わないことがあります":
    "\"{0}\" was made for the sentences of an earlier transcript; its lines may not match these sentences",
  // The transcription dialog, the job chip, the folder batch and the line translation.
  "「{0}」がありますが、字幕として読めません": "“{0}” is there, but can't be read as subtitles",
  "「{0}」があります。文字起こしの結果で置き換えますか？": "\"{0}\" is already there. Replace it with the transcription?",
  "「{0}」は字幕として読めません。文字起こしの結果で置き換えますか？":
    "“{0}” can't be read as subtitles. Replace it with the transcription?",
  "「{0}」は UTF-8 ではないため、文字起こしの結果を書き込めません。文字起こしの結果で置き換えますか？":
    "“{0}” isn't UTF-8 text, so the transcription can't be written into it. Replace it with the transcription?",
  "文字起こしの結果は保存されていません": "The transcription isn't saved",
  "文字起こしの結果は保存されていません: {0}": "The transcription isn't saved: {0}",
  "「{0}」は UTF-8 ではないため、訳した内容を書き込めません。訳した内容で置き換えますか？":
    "“{0}” isn't UTF-8 text, so the translation can't be written into it. Replace it with the translation?",
  "「{0}」は字幕として読めません。訳した内容で置き換えますか？":
    "“{0}” can't be read as subtitles. Replace it with the translation?",
  "日本語訳は保存されていません: {0}": "The Japanese translation isn't saved: {0}",
  "「{0}」を残したため、訳していません": "\"{0}\" was kept, so nothing was translated",
  "訳している間にほかのファイルや文が開かれたため、書き込んでいません":
    "Another file or transcript was opened during the translation, so it wasn't written",
  "字幕ファイルを読めないため、飛ばします: {0}": "Passed over, as their subtitle files can't be read: {0}",
  "必要": "Yes",
  "不要": "No",
  "対象": "Files",
  "処理方法": "Process on",
  "韓国語": "Korean",
  "スペイン語": "Spanish",
  "ドイツ語": "German",
  "フランス語": "French",
  "イタリア語": "Italian",
  "ポルトガル語": "Portuguese",
  "中国語": "Chinese",
  "この音声だけ": "This file only",
  "フォルダ内の音声をまとめて": "All audio in the folder",
  "日本語訳（英語の下に日本語を表示）": "Japanese translation (shown under the English)",
  "初めて訳すときは、翻訳エンジンの準備（約1.3GB・最初の1回だけ）が必要です。":
    "The first translation needs the translation engine to be set up (about 1.3 GB, one time only).",
  "まだ文字起こし・日本語訳していない音声を、順番に裏で処理します。そのまま再生や学習を続けられます。":
    "Files without a transcript or translation are processed one by one in the background. You can keep playing and studying.",
  "言語を選んで開始してください": "Choose a language, then start",
  "この音声を文字起こしします": "Transcribe this audio",
  "{0}で文字起こしします（右クリックで言語を選べます）": "Transcribes in {0} (right-click to choose the language)",
  "初めての文字起こしでは、AIモデル（Whisper large-v3-turbo・約1.6GB）を最初の1回だけダウンロードします。回線によっては数分かかります。":
    "The first transcription downloads the AI model (Whisper large-v3-turbo, about 1.6 GB) once. It can take a few minutes.",
  "GPUで処理します。CPUより速く終わります。": "Runs on the GPU, which finishes sooner than the CPU.",
  "初めてGPUを使うときは、GPU用の文字起こしプログラムを最初の1回だけダウンロードします。":
    "The first time, the GPU transcription program is downloaded once.",
  "GPUでうまく動かないときは、自動でCPUに切り替えて続けます。": "If the GPU doesn't work, it switches to the CPU and carries on.",
  "高画質化の実行中は文字起こしできません": "You can't transcribe while upscaling is running",
  "文字起こしできるファイルを開いてください": "Open a file to transcribe",
  "文字起こしを開始できませんでした": "Couldn't start transcription",
  "文字起こしの確認に失敗しました": "Couldn't check transcription support",
  "文字起こしを準備しています…": "Preparing to transcribe…",
  "AIモデルをダウンロードしています… {0}%": "Downloading the AI model… {0}%",
  "文字起こし {0}%": "Transcribing {0}%",
  "文字起こしが完了しました": "Transcription finished",
  "このフォルダの音声は、すべて文字起こし済みです。": "Every audio file in this folder is already transcribed.",
  "文字起こし {0}件・日本語訳だけ {1}件を、順番に裏で処理します。そのまま再生や学習を続けられます。":
    "Transcribes {0} file(s) and translates {1} more, one by one in the background. You can keep playing and studying.",
  "まだ文字起こししていない {0}件を、順番に裏で処理します。そのまま再生や学習を続けられます。":
    "Transcribes the {0} file(s) without a transcript, one by one in the background. You can keep playing and studying.",
  "中止しています…（今のファイルが終わるまで）": "Stopping… (after the current file)",
  "一括文字起こし {0}/{1}": "Batch {0}/{1}",
  "一括文字起こし {0}/{1}（完了 {2}件）": "Batch {0}/{1} ({2} done)",
  "一括文字起こし {0}/{1}・日本語に訳しています: {2}": "Batch {0}/{1} · translating: {2}",
  "一括文字起こし {0}/{1}・{2}%: {3}": "Batch {0}/{1} · {2}%: {3}",
  "字幕を日本語に訳して、英語の下に表示します（右クリックで1行だけ訳せます）。初めて使うときは、翻訳エンジンの準備（約1.3GB）が必要です。":
    "Translate the captions and show Japanese under the English (right-click a line to translate just that line). The first time, the translation engine needs to be set up (about 1.3 GB).",
  "字幕を日本語に訳して、英語の下に表示します（右クリックで1行だけ訳せます）":
    "Translate the captions and show Japanese under the English (right-click a line to translate just that line)",
  "訳すのを中止": "Stop translating",
  "翻訳エンジンを起動しています…": "Starting the translation engine…",
  "日本語に訳しています {0}/{1}": "Translating {0}/{1}",
  "日本語訳ができました": "Japanese translation is ready",
  "日本語訳を保存しました: {0}": "Saved the Japanese translation: {0}",
  "直した文を訳し直しています…": "Translating the corrected sentence again…",
  "直した文の日本語訳も更新しました": "Updated the Japanese for the corrected sentence",
  "直した文の日本語訳を「{0}」に書き込みました": "Wrote the Japanese for the corrected sentence into “{0}”",
  "直した文の日本語訳は保存されていません: {0}": "The Japanese for the corrected sentence isn't saved: {0}",
  "翻訳エンジンが訳を返しませんでした": "the translation engine gave no translation",
  "「{0}」がありません": "there's no “{0}”",
  "「{0}」のこの字幕には、訳を書き込める行がありません": "this subtitle in “{0}” has no line that could hold its translation",
  "翻訳エンジンが見つからないため、この文の日本語訳は前のままです":
    "No translation engine was found, so this sentence's Japanese line is unchanged",
  "訳す": "Translate",
  "翻訳中…": "Translating…",
  "訳せませんでした": "Couldn't translate",
  "日本語訳を初めて使うときは、翻訳エンジンの準備（約1.3GB・最初の1回だけ）が必要です。":
    "The first time you translate, the translation engine needs to be set up (about 1.3 GB, one time only).",
  // The work a reload of the page would stop, one line each in its question.
  "・「{0}」の文字起こし": "• Transcribing “{0}”",
  "・フォルダ内の音声の一括文字起こし": "• Transcribing the folder's audio files",
  "・日本語訳": "• Japanese translation",
  "・翻訳エンジンの準備": "• Setting up the translation engine",
};
