// The file dialogs: open (one or several files or folders) and save.
import { invoke } from "./i18n.ts";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// Answers the chosen path (a list when `multiple`), or null when the user cancels.
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("dialog.open", { options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("dialog.save", { options });
}
