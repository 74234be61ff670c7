// The transport's state; the loop range is shared with the sentence repeat and the session.
// The transport fills in its actions when it installs: it imports the modules that call them.
export const transport = {
  rate: 1,
  reversing: false,
  loopAll: false,
  loopStart: null as number | null,
  loopEnd: null as number | null,
  lastVolume: 1,
  seekDragging: false,
  loopActive: (): boolean =>
    transport.loopStart !== null && transport.loopEnd !== null && transport.loopEnd > transport.loopStart,
  showTime: (): void => undefined,
  setSpeed: (_r: number, _quiet = false): void => undefined,
  refreshLoopButtons: (): void => undefined,
};
