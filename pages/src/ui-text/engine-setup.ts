// English texts of the translation engine's set-up dialog.
export const engineSetupUiTexts: Record<string, string> = {
  "翻訳エンジンの準備": "Set up the translation engine",
  "日本語に訳すには、翻訳エンジン（VUrUz 翻訳モデルと英語の音声認識）をこのアプリに取り込む必要があります。最初の1回だけです。取り込んだあとは、インターネットなしで、このPCの中で訳します。":
    "To translate into Japanese, the translation engine (the VUrUz translation model and English speech recognition) needs to be added to this app. This is a one-time step. After that, translation runs on this PC without the internet.",
  "翻訳モデルは VUrUz Community License、音声認識モデルは NVIDIA Open Model License のもとで使います。":
    "The translation model is used under the VUrUz Community License and the speech model under the NVIDIA Open Model License.",
  "取り込む": "Import",
  "ダウンロードする": "Download",
  "キャンセル": "Cancel",
  "中止": "Stop",
  "中止しています…": "Stopping…",
  "準備しています…": "Preparing…",
  "ダウンロードする（約{0}）": "Download (about {0})",
  "「Orrindel」のフォルダが見つかりました。ここからコピーして取り込みます（ダウンロードなし）:\n{0}":
    "Found a Orrindel folder. The engine will be copied from it (no download):\n{0}",
  "「取り込む」を押してください。ディスクを約{0}使います。": "Press Import. This uses about {0} of disk space.",
  "インターネットから約{0}をダウンロードします。": "About {0} will be downloaded from the internet.",
  "{0}/{1} {2}… {3}%": "{0}/{1} {2}… {3}%",
  "このビルドでは翻訳エンジンをダウンロードできません。「Orrindel」のフォルダを選ぶと、そこから取り込みます。":
    "This build can't download the translation engine. Choose the Orrindel folder to import the engine from it.",
  "このフォルダには翻訳エンジンがありません:\n{0}": "This folder has no translation engine:\n{0}",
  "このフォルダの翻訳エンジンは使えません:\n{0}\n{1}": "This folder's translation engine can't be used:\n{0}\n{1}",
  "翻訳エンジンを準備できませんでした": "Couldn't set up the translation engine",
  "翻訳エンジンの状態を確認できませんでした": "Couldn't check the translation engine",
};
