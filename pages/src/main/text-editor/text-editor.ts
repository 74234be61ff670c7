// The text editor: a .txt file shown over the whole stage, saved back in the encoding and line
// ends it was read with; and the cursor preview, a .cur file shown as a picture.
import { invoke, uiText } from "../../i18n.ts";
import { baseName } from "../../path.ts";
import { editorNewline, textIsReadOnly } from "../file-browser/browser-rules.ts";
import { confirmDelete } from "../file-browser/entry-ops.ts";
import { cursorPngUrl } from "../file-browser/thumbnails.ts";
import { closeMedia, syncMediaClasses } from "../frame/home.ts";
import { hooks } from "../frame/hooks.ts";
import { showMedia } from "../playback/open-media.ts";
import { clearStatus, errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { savePosition } from "../playback/resume.ts";
import { refreshControls } from "../playback/transport.ts";

const OPEN_FAILED = "ファイルを開けませんでした。";

const stage = requireElement("#text-stage");
const nameLabel = requireElement("#text-stage-name");
const editor = requireElement<HTMLTextAreaElement>("#text-stage-body");
const note = requireElement("#text-stage-note");
const backButton = requireElement<HTMLButtonElement>("#text-stage-back");
const deleteButton = requireElement<HTMLButtonElement>("#text-stage-delete");
const saveButton = requireElement<HTMLButtonElement>("#text-stage-save");
const filename = requireElement("#filename");
const empty = requireElement("#empty");
const audioStage = requireElement("#audio-stage");
const video = requireElement<HTMLVideoElement>("#video");

const doc = {
  savedText: "",
  encoding: "utf-8",
  newline: "lf" as "lf" | "crlf",
  saving: false,
  readOnly: false,
};

export function isTextDirty(): boolean {
  return pageState.textOpen && !doc.readOnly && editor.value !== doc.savedText;
}

export function confirmDiscardText(): boolean {
  return !isTextDirty() || window.confirm(uiText("未保存の変更を破棄しますか？"));
}

function updateButtons(): void {
  saveButton.disabled = doc.saving || !isTextDirty();
  deleteButton.disabled = doc.saving || !pageState.textOpen || pageState.currentPath === null;
}

export async function openTextFile(path: string): Promise<void> {
  if (!isInApp() || !confirmDiscardText()) return;
  try {
    const answer = await invoke<{ text: string; encoding: string; newline: string }>("read_text_file", { path });
    showTextStage(path, answer.text, answer.encoding, answer.newline);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText(OPEN_FAILED)));
  }
}

export function showTextStage(path: string, text: string, encoding: string, newline: string): void {
  savePosition();
  // What the status line said belonged to the file shown before.
  clearStatus();
  hooks.closeToolDialogs();
  video.pause();
  video.removeAttribute("src");
  video.load();
  hooks.resetViews();
  hooks.clearMediaLists();
  pageState.hasMedia = true;
  pageState.isAudio = false;
  pageState.isImage = false;
  pageState.textOpen = true;
  pageState.currentPath = path;
  pageState.fileKey = null;
  const name = baseName(path);
  filename.textContent = name;
  nameLabel.textContent = name;
  nameLabel.title = path;
  doc.encoding = encoding === "" ? "utf-8" : encoding;
  doc.newline = editorNewline(newline);
  doc.saving = false;
  // Bytes that did not decode would be written back as replacement characters.
  doc.readOnly = textIsReadOnly(text);
  doc.savedText = text;
  editor.value = text;
  editor.readOnly = doc.readOnly;
  note.hidden = !doc.readOnly;
  editor.scrollTop = 0;
  updateButtons();
  stage.hidden = false;
  audioStage.hidden = true;
  empty.hidden = true;
  document.body.classList.remove("is-audio-only", "is-image-only");
  document.body.classList.add("is-text-only");
  syncMediaClasses();
  refreshControls();
}

export async function saveTextFile(): Promise<void> {
  const path = pageState.currentPath;
  if (!pageState.textOpen || path === null || doc.saving || !isTextDirty()) return;
  doc.saving = true;
  updateButtons();
  const contents = editor.value;
  try {
    await invoke("write_text_file", { path, contents, encoding: doc.encoding, newline: doc.newline });
    doc.savedText = contents;
    showStatus(uiText("保存しました"));
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("テキストファイルを保存できません")));
  } finally {
    doc.saving = false;
    updateButtons();
  }
}

function deleteOpenText(): void {
  const path = pageState.currentPath;
  if (!pageState.textOpen || path === null || doc.saving) return;
  confirmDelete([path]);
}

export function resetTextStage(): void {
  pageState.textOpen = false;
  doc.saving = false;
  doc.savedText = "";
  doc.encoding = "utf-8";
  doc.newline = "lf";
  doc.readOnly = false;
  stage.hidden = true;
  nameLabel.textContent = "";
  nameLabel.removeAttribute("title");
  editor.value = "";
  editor.readOnly = false;
  note.hidden = true;
  updateButtons();
  document.body.classList.remove("is-text-only");
}

export async function openCursorPreview(path: string): Promise<void> {
  try {
    const url = await cursorPngUrl(path);
    showMedia(url, baseName(path), path, path);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText(OPEN_FAILED)));
  }
}

export function markTextSaved(): void {
  doc.savedText = editor.value;
  updateButtons();
}

export function installTextEditor(): void {
  hooks.confirmDiscardText = confirmDiscardText;
  hooks.resetTextStage = resetTextStage;
  hooks.openTextFile = (path) => void openTextFile(path);
  hooks.openCursorPreview = (path) => void openCursorPreview(path);
  hooks.markTextSaved = markTextSaved;
  editor.addEventListener("input", updateButtons);
  editor.addEventListener("keydown", (event) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
      event.preventDefault();
      void saveTextFile();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      closeMedia();
    }
  });
  backButton.addEventListener("click", () => closeMedia());
  saveButton.addEventListener("click", () => void saveTextFile());
  deleteButton.addEventListener("click", deleteOpenText);
}
