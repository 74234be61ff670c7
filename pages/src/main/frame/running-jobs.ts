// Work of this window that a reload of the page (the interface language's switch) would lose: a
// transcription, a folder batch, a translation, the engine's set-up. Each area says what of its
// work runs and how to stop it, so a reload asks first and never leaves work computing unseen.
export interface JobSource {
  // The line that names the work running now in a question; null while none runs.
  running: () => string | null;
  // Asks the back end to stop it; resolves once no result of it can still be on its way to a
  // file, rejects when the back end could not be asked.
  stop: () => Promise<void>;
}

const sources: JobSource[] = [];

export function addJobSource(source: JobSource): void {
  sources.push(source);
}

// Whether the page may reload: at once when nothing runs; otherwise only when the learner, asked
// with a line for each piece of running work, agreed, and once all of it was stopped. Rejects
// with the first failure when some of it could not be stopped (the rest was).
export async function stopJobsForReload(ask: (lines: readonly string[]) => boolean): Promise<boolean> {
  const running = sources.flatMap((source) => {
    const line = source.running();
    return line === null ? [] : [{ source, line }];
  });
  if (running.length === 0) return true;
  if (!ask(running.map((r) => r.line))) return false;
  const stops = await Promise.allSettled(running.map((r) => r.source.stop()));
  const failed = stops.find((s): s is PromiseRejectedResult => s.status === "rejected");
  if (failed !== undefined) throw failed.reason;
  return true;
}
