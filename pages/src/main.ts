// The main page's script (a stand-in until the full main page lands): marks the app and loads the
// shell's window, web-view, path, size and dialog modules only when first needed.
import { isInApp } from "./i18n.ts";

export const loadWindowModule = () => import("./window.ts");
export const loadWebviewModule = () => import("./webview.ts");
export const loadPathModule = () => import("./path.ts");
export const loadDpiModule = () => import("./dpi.ts");
export const loadDialogModule = () => import("./dist-js.ts");

document.body.classList.toggle("is-app", isInApp());
