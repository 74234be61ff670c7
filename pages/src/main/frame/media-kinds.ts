// Media kinds by file name: the final extension of the trimmed name or path, in any case.

const VIDEO_EXTENSIONS = new Set([
  "mp4", "m4v", "webm", "ogv", "mov", "mkv", "avi", "wmv", "flv", "m2ts", "mts", "3gp", "mpg", "mpeg",
]);
const AUDIO_EXTENSIONS = new Set(["mp3", "m4a", "aac", "wav", "flac", "ogg", "oga", "opus", "wma"]);
const IMAGE_EXTENSIONS = new Set(["jpg", "jpeg", "png", "webp", "gif", "svg", "heic", "heif", "avif"]);

// The lower-case extension after the last dot of the last path component; "" without one.
export function extensionOf(name: string): string {
  const trimmed = name.trim();
  const last = trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1);
  const dot = last.lastIndexOf(".");
  return dot < 0 ? "" : last.slice(dot + 1).toLowerCase();
}

export const isVideoName = (name: string): boolean => VIDEO_EXTENSIONS.has(extensionOf(name));
export const isAudioName = (name: string): boolean => AUDIO_EXTENSIONS.has(extensionOf(name));
export const isImageName = (name: string): boolean => IMAGE_EXTENSIONS.has(extensionOf(name));
export const isMediaName = (name: string): boolean => isVideoName(name) || isAudioName(name) || isImageName(name);
export const isCursorName = (name: string): boolean => extensionOf(name) === "cur";
export const isTextName = (name: string): boolean => extensionOf(name) === "txt";
