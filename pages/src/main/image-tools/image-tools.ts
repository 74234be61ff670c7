// The image viewer's tools: crop, rotate and flip, transparent PNG, format conversion and resize.
// One tool at a time; each works on the shown image and writes the result to a new file.
// Each dialog is its own module; this one draws the tool buttons and wires the dialogs to them,
// to the keys and to the screenshot action.
import { uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import { DIALOG_ORDER, registerDialogKeys } from "../frame/keyboard.ts";
import { pageState, requireElement } from "../frame/page.ts";
import { strokeIcon } from "../frame/page-util.ts";
import { toolbarActions } from "../toolbar/toolbar.ts";
import { el } from "./image-tool-shared.ts";
import { buildCrop, closeCropTool, cropKey, openCropTool } from "./crop.ts";
import { buildConvert, closeConvertDialog, convertKey, openConvertDialog } from "./convert.ts";
import { buildResize, closeResizeDialog, openResizeDialog, resizeKey } from "./resize.ts";
import { buildRotate, closeRotateTool, openRotateTool, rotateKey } from "./rotate.ts";
import { buildTransparent, closeTransparentTool, openTransparentTool, transparentKey } from "./transparent.ts";
import { takeScreenshot } from "./screenshot.ts";

const viewport = requireElement("#image-viewport");

function toolButton(id: string, label: string, paths: readonly string[], title = label): HTMLButtonElement {
  return el(
    "button",
    { id, type: "button", "aria-label": uiText(label), title: uiText(title) },
    strokeIcon("image-tool-icon", paths),
  );
}

function buildToolButtons(): void {
  const group = el(
    "div",
    { id: "image-tool-buttons", class: "image-tool-buttons", role: "group", "aria-label": uiText("画像ツール") },
    toolButton("image-crop-button", "トリミング|画像", ["M6 2v14a2 2 0 0 0 2 2h14", "M18 22V8a2 2 0 0 0-2-2H2"]),
    toolButton("image-rotate-button", "回転・反転", ["M21 12a9 9 0 1 1-2.64-6.36L21 8", "M21 3v5h-5"]),
    toolButton("image-transparent-button", "透明PNG化", [
      "M3 3h18v18H3z",
      "M3 9h6V3M9 15h6V9M15 21v-6h6M9 21v-6H3M21 9h-6V3",
    ]),
    toolButton(
      "image-convert-button",
      "形式変換",
      ["m16 3 4 4-4 4", "M20 7H4", "m8 21-4-4 4-4", "M4 17h16"],
      "形式変換（JPEG / PNG / WebP / AVIF）",
    ),
    toolButton("image-resize-button", "サイズ変更", ["M15 3h6v6", "M9 21H3v-6", "M21 3l-7 7", "M3 21l7-7"]),
  );
  viewport.append(group);
}

export function installImageTools(): void {
  buildToolButtons();
  buildCrop();
  requireElement("#image-crop-button").addEventListener("click", () => void openCropTool());
  registerDialogKeys(DIALOG_ORDER.crop, cropKey);
  buildRotate();
  buildTransparent();
  requireElement("#image-rotate-button").addEventListener("click", () => void openRotateTool());
  requireElement("#image-transparent-button").addEventListener("click", () => void openTransparentTool());
  registerDialogKeys(DIALOG_ORDER.rotate, rotateKey);
  registerDialogKeys(DIALOG_ORDER.transparent, transparentKey);
  buildConvert();
  buildResize();
  requireElement("#image-convert-button").addEventListener("click", openConvertDialog);
  requireElement("#image-resize-button").addEventListener("click", openResizeDialog);
  registerDialogKeys(DIALOG_ORDER.convert, (event) => convertKey(event) || resizeKey(event));
  hooks.takeScreenshot = () => void takeScreenshot();
  toolbarActions.screenshot = takeScreenshot;
  const closeTools = hooks.closeToolDialogs;
  hooks.closeToolDialogs = () => {
    closeTools();
    if (pageState.cropOpen) closeCropTool();
    if (pageState.rotateOpen) closeRotateTool();
    if (pageState.transparentOpen) closeTransparentTool();
    if (pageState.convertOpen) closeConvertDialog();
    if (pageState.resizeOpen) closeResizeDialog();
  };
}
