// The shown media's shared state: the current file's own fields, the resume positions waiting for
// the media element, whether it is ready, and the video fitted to the stage.
import { requireElement } from "../frame/page.ts";
import { hooks } from "../frame/hooks.ts";

const video = requireElement<HTMLVideoElement>("#video");
const stage = requireElement("#stage");

// The current media beyond the page state's shared flags.
export const currentMedia = {
  isCursor: false,
  displayName: "",
  pickedFile: null as File | null,
  blobUrl: null as string | null,
};

// Consumed by the first loadedmetadata of a shown video.
export const pending = { videoResume: null as number | null, audioResume: null as number | null };

export function mediaReady(): boolean {
  return video.readyState >= HTMLMediaElement.HAVE_METADATA && video.error === null;
}

export function unloadVideo(): void {
  video.pause();
  video.removeAttribute("src");
  video.load();
}

export function fitVideo(): void {
  // The content box: the sentence panel beside a video takes its width as padding.
  const style = getComputedStyle(stage);
  const W = stage.clientWidth - (Number.parseFloat(style.paddingLeft) || 0) - (Number.parseFloat(style.paddingRight) || 0);
  const H = stage.clientHeight - (Number.parseFloat(style.paddingTop) || 0) - (Number.parseFloat(style.paddingBottom) || 0);
  const w = video.videoWidth;
  const h = video.videoHeight;
  if (W === 0 || H === 0 || w === 0 || h === 0) {
    video.style.removeProperty("width");
    video.style.removeProperty("height");
    return;
  }
  const scale = Math.min(W / w, H / h);
  video.style.width = `${Math.max(1, Math.floor(w * scale))}px`;
  video.style.height = `${Math.max(1, Math.floor(h * scale))}px`;
}

function holdScroll(): void {
  if (window.scrollX !== 0 || window.scrollY !== 0) window.scrollTo(0, 0);
  document.documentElement.scrollTop = 0;
  document.documentElement.scrollLeft = 0;
  document.body.scrollTop = 0;
  document.body.scrollLeft = 0;
}

export function wireStageLayout(): void {
  if (typeof ResizeObserver === "function") new ResizeObserver(() => fitVideo()).observe(stage);
  window.addEventListener("scroll", holdScroll);
  // The stage clips its content and never scrolls sideways, whatever is focused or shown in it.
  stage.addEventListener("scroll", () => {
    if (stage.scrollLeft !== 0) stage.scrollLeft = 0;
  });
  window.addEventListener("resize", () => {
    holdScroll();
    fitVideo();
    video.style.transform = video.style.transform === "translateZ(0)" ? "translateZ(0.01px)" : "translateZ(0)";
    requestAnimationFrame(() => {
      video.style.transform = "translateZ(0)";
      hooks.redrawPins();
    });
  });
}

