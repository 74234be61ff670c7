// The back end's layers, lowest first. A file in src/ or config/ includes headers of its own layer
// and the layers below it. In the subsystem layer a folder includes its own subsystem's folders
// freely, and another subsystem's only through the headers listed under its `uses`: the narrow
// ones through which one subsystem is meant to use another. tools/check-layers.mjs applies it.
export default {
  layers: [
    // Dispatcher, IPC, runtime, messages, results, strict JSON, text and paths, HTTP, downloads:
    // no OS call and no subsystem.
    { name: 'core', folders: ['src/core'] },
    // Every OS call: files, folders, processes, threads, languages; uses only the core.
    { name: 'platform', folders: ['src/platform'] },
    {
      name: 'subsystems',
      subsystems: {
        'media tooling': {
          folders: ['src/ffmpeg', 'src/media_convert'],
          // Thumbnails and conversions go by the file browser's media kinds and name order, and a
          // folder's preview image by its listing.
          uses: ['file_browser/media_kinds.h', 'file_browser/name_order.h', 'file_browser/browser.h'],
        },
        files: {
          folders: ['src/file_browser', 'src/integrations'],
        },
        transcription: {
          folders: ['src/transcript'],
          // ffmpeg is found or installed, then decodes the audio; the sentence pieces cut and
          // time what whisper.cpp recognised.
          uses: ['ffmpeg/ffmpeg_installer.h', 'ffmpeg/ffmpeg_tools.h',
            'whisper_pieces/segment_filter.h', 'whisper_pieces/sentence_pieces.h',
            'whisper_pieces/transcript_segment.h', 'whisper_pieces/unicode_text.h',
            'whisper_pieces/voice_activity.h'],
        },
        // The transcription's pure arithmetic and text rules (voice activity, verdicts, sentence
        // pieces), which live translation uses for text too: they know no job.
        'sentence pieces': {
          folders: ['src/whisper_pieces'],
        },
        'translation engine': {
          folders: ['src/engine_setup'],
          uses: ['integrations/http_target.h'],
        },
        'live translation': {
          folders: ['src/live_translate'],
          // The installed engines it starts, the text rules of the sentence pieces, and the
          // loopback target of its requests.
          uses: ['engine_setup/installation.h', 'whisper_pieces/unicode_text.h',
            'integrations/http_target.h'],
        },
        'youtube study': {
          folders: ['src/youtube_study'],
          uses: ['integrations/http_target.h'],
        },
        upscaling: {
          folders: ['src/upscale'],
          // ffmpeg extracts and joins the frames; the engine arrives as a ZIP; images are decoded
          // and encoded by the media tooling's codec.
          uses: ['ffmpeg/ffmpeg_installer.h', 'ffmpeg/ffmpeg_tools.h',
            'file_browser/folder_archive.h', 'media_convert/image_codec.h'],
        },
      },
    },
    // The command table and its registration, start and stop, the subsystem-1 commands, and the
    // compiled-in configuration (its capabilities name the commands).
    { name: 'app', folders: ['src/app', 'config'] },
    // The web-view shell and the process entry: the one place that knows every part.
    { name: 'shell', folders: ['src/shell', 'src/main.cpp'] },
  ],
};
