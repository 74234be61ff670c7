// English texts of the text editor. "保存しました" is in the study panel's part.
export const textEditorUiTexts: Record<string, string> = {
  "保存": "Save",
  "保存 (Ctrl+S)": "Save (Ctrl+S)",
  "テキストファイルを保存できません": "Couldn't save the text file",
  "文字コードを判別できないため、読み取り専用で開いています": "The text's encoding couldn't be recognized, so it opened read-only",
};
