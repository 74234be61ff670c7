// The microphone for spoken sentences: capture, mono samples at 16 kHz for the recogniser, the
// take as a WAV file and how long the learner actually spoke. Only openMicrophone touches the
// browser, and only when called, so the rest runs under node as it does in the page.

export const CAPTURE_RATE = 16000;

export interface Take {
  samples: Float32Array;
  wav: Blob;
}

export interface Recorder {
  // Starts keeping samples.
  begin(): void;
  // Ends the capture and gives what was kept.
  stop(): Promise<Take>;
  // Ends the capture and gives nothing.
  cancel(): void;
}

// Downsampling averages each window of q input samples; upsampling averages one or two neighbours.
export function resampleTo16k(samples: Float32Array, rate: number): Float32Array {
  if (rate === CAPTURE_RATE) return samples;
  const n = samples.length;
  const q = rate / CAPTURE_RATE;
  const width = Math.max(1, q);
  const out = new Float32Array(Math.floor(n / q));
  for (let k = 0; k < out.length; k++) {
    const end = Math.min(n, k * q + width);
    let sum = 0;
    let count = 0;
    for (let j = Math.floor(k * q); j < end; j++) {
      sum += samples[j] ?? 0;
      count++;
    }
    out[k] = count === 0 ? 0 : sum / count;
  }
  return out;
}

// A 16-bit mono PCM WAV file.
export function encodeWav(samples: ArrayLike<number>, rate: number): Blob {
  const bytes = new ArrayBuffer(44 + 2 * samples.length);
  const view = new DataView(bytes);
  const text = (offset: number, value: string): void => {
    for (let i = 0; i < value.length; i++) view.setUint8(offset + i, value.charCodeAt(i));
  };
  text(0, "RIFF");
  view.setUint32(4, 36 + 2 * samples.length, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, 2 * samples.length, true);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.min(1, Math.max(-1, samples[i] ?? 0));
    view.setInt16(44 + 2 * i, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  }
  return new Blob([bytes], { type: "audio/wav" });
}

// Seconds from the first to the last loud 20 ms frame (pauses between them count); 0 for silence.
export function spokenLength(samples: ArrayLike<number>, rate = CAPTURE_RATE): number {
  const frame = Math.max(1, Math.round(rate * 0.02));
  const frames = Math.floor(samples.length / frame);
  if (frames === 0) return 0;
  const rms: number[] = [];
  for (let f = 0; f < frames; f++) {
    let sum = 0;
    for (let i = f * frame; i < (f + 1) * frame; i++) {
      const s = samples[i] ?? 0;
      sum += s * s;
    }
    rms.push(Math.sqrt(sum / frame));
  }
  const threshold = Math.max(0.01, 0.12 * Math.max(...rms));
  const first = rms.findIndex((r) => r >= threshold);
  if (first < 0) return 0;
  let last = rms.length - 1;
  while ((rms[last] ?? 0) < threshold) last--;
  return ((last - first + 1) * frame) / rate;
}

// Samples as they travel to the back end: four decimals keep the message small.
export function roundSamples(samples: ArrayLike<number>): number[] {
  return Array.from(samples, (s) => Math.round(s * 10000) / 10000);
}

export function hasMicrophone(): boolean {
  return typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function";
}

function joinBlocks(blocks: readonly Float32Array[]): Float32Array {
  const joined = new Float32Array(blocks.reduce((n, b) => n + b.length, 0));
  let at = 0;
  for (const b of blocks) {
    joined.set(b, at);
    at += b.length;
  }
  return joined;
}

// Asks for the microphone; the learner does not hear it. Ending (stop or cancel) releases the
// node, the tracks and the audio context once.
export async function openMicrophone(): Promise<Recorder> {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1 },
  });
  const stopTracks = (): void => {
    for (const track of stream.getTracks()) track.stop();
  };
  let context: AudioContext;
  let source: MediaStreamAudioSourceNode;
  let processor: ScriptProcessorNode;
  try {
    context = new AudioContext();
    source = context.createMediaStreamSource(stream);
    processor = context.createScriptProcessor(4096, 1, 1);
  } catch (error) {
    stopTracks();
    throw error;
  }
  try {
    await context.resume();
  } catch {
    // A context that stays suspended simply keeps nothing.
  }
  const blocks: Float32Array[] = [];
  let capturing = false;
  let ended = false;
  processor.onaudioprocess = (event) => {
    event.outputBuffer.getChannelData(0).fill(0);
    if (capturing) blocks.push(new Float32Array(event.inputBuffer.getChannelData(0)));
  };
  source.connect(processor);
  processor.connect(context.destination);
  const end = (): void => {
    if (ended) return;
    ended = true;
    capturing = false;
    processor.onaudioprocess = null;
    source.disconnect();
    processor.disconnect();
    stopTracks();
    void context.close().catch(() => undefined);
  };
  return {
    begin: () => {
      if (!ended) capturing = true;
    },
    stop: async () => {
      const rate = context.sampleRate;
      end();
      const samples = resampleTo16k(joinBlocks(blocks), rate);
      return { samples, wav: encodeWav(samples, CAPTURE_RATE) };
    },
    cancel: end,
  };
}
