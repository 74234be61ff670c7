// The script the study window installs in its player view: it runs in the page's main world at
// document start of every top-level document. It loads once per document and only on the video
// site's own hosts; it talks to the back end only through the report sender.

export interface HostRule {
  host: string;
  subdomains: boolean;
}

interface InvokeHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface StudyWindow {
  __mrvnInjected?: boolean;
  location: { hostname: string };
  webkit?: { messageHandlers?: { miravaneInvoke?: InvokeHandler } };
}

// The back end puts the allowed hosts in place of this name.
declare const __MRVN_YOUTUBE_HOSTS__: HostRule[];

export function isStudyHost(hostname: string, rules: readonly HostRule[]): boolean {
  const name = hostname.toLowerCase();
  return rules.some(
    (rule) => name === rule.host || (rule.subdomains && name.endsWith(`.${rule.host}`)),
  );
}

// The load guards: false when the script already ran in this document or the page is not the
// video site's; the script then installs nothing.
export function passLoadGuards(win: StudyWindow, rules: readonly HostRule[]): boolean {
  if (win.__mrvnInjected) return false;
  win.__mrvnInjected = true;
  return isStudyHost(win.location.hostname, rules);
}

// Sends one report to the study panel; every failure is ignored.
export function sendReport(win: StudyWindow, payload: unknown): void {
  try {
    const handler = win.webkit?.messageHandlers?.miravaneInvoke;
    if (!handler) return;
    handler
      .postMessage({ command: "youtube_study_event", args: { payload } })
      .catch(() => undefined);
  } catch {
    // no IPC in this page
  }
}

export function startStudyScript(win: StudyWindow, rules: readonly HostRule[]): boolean {
  if (!passLoadGuards(win, rules)) return false;
  return true;
}

if (typeof __MRVN_YOUTUBE_HOSTS__ !== "undefined") {
  startStudyScript(window as unknown as StudyWindow, __MRVN_YOUTUBE_HOSTS__);
}
