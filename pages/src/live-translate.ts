// The live-translate window's frame: its own title bar (a drag region of the window) with the
// close button. Closing the window ends live translation.
import { applyUiLanguage, uiText } from "./i18n.ts";
import { getCurrentWindow } from "./window.ts";
import { requireIds } from "./live/elements.ts";

const els = requireIds<HTMLElement>(["lt-titlebar", "lt-title", "lt-close"], (id) => document.getElementById(id));

applyUiLanguage();
document.title = uiText("ライブ配信同時翻訳");
(els.get("lt-title") as HTMLElement).textContent = uiText("ライブ配信同時翻訳");
(els.get("lt-close") as HTMLElement).addEventListener("click", () => {
  getCurrentWindow()
    .close()
    .catch(() => undefined);
});
