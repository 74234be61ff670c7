// The layer check against the real layer table, on tiny source trees written for each case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const checker = path.resolve(here, '../../tools/check-layers.mjs');

function check(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'layers-'));
  try {
    for (const [name, text] of Object.entries(files)) {
      fs.mkdirSync(path.join(root, path.dirname(name)), { recursive: true });
      fs.writeFileSync(path.join(root, name), text);
    }
    return spawnSync(process.execPath, [checker, '--root', root], { encoding: 'utf8' });
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

// A small tree that keeps every rule: each case adds one file to it.
const clean = {
  'src/core/result.h': '#pragma once\n',
  'src/platform/process.h': '#pragma once\n#include "core/result.h"\n',
  'src/engine_setup/installation.h': '#pragma once\n#include "platform/process.h"\n',
  'src/whisper_pieces/sentence_pieces.h': '#pragma once\n',
  'src/transcript/job.h': '#pragma once\n#include "whisper_pieces/sentence_pieces.h"\n',
  'src/app/commands.cpp': '#include "engine_setup/installation.h"\n#include "transcript/job.h"\n',
  'src/shell/shell_impl.h': '#pragma once\n#include "app/commands.h"\n',
  'src/shell/windows.cpp': '  #  include "shell_impl.h"\n#include <gtk/gtk.h>\n',
  'config/capabilities.cpp': '#include "core/result.h"\n#include "youtube_study/urls.h"\n',
};

test('a tree whose includes point down, or across through listed headers, passes', () => {
  const run = check({
    ...clean,
    'src/live_translate/engine.cpp': '#include "engine_setup/installation.h"\n',
  });
  assert.equal(run.stderr, '');
  assert.equal(run.status, 0);
});

const refused = [
  ['the core includes platform', 'src/core/messages.cpp',
    '#include "core/result.h"\n#include "platform/process.h"\n',
    /src\/core\/messages\.cpp:2: core includes "platform\/process\.h" of platform, a layer above it/],
  ['the core includes a subsystem', 'src/core/ipc.cpp', '\n\n#include "live_translate/options.h"\n',
    /src\/core\/ipc\.cpp:3: core includes "live_translate\/options\.h" of live translation \(subsystems\), a layer above it/],
  ['a subsystem includes the app', 'src/live_translate/windows.cpp', '#include "app/app_lifecycle.h"\n',
    /src\/live_translate\/windows\.cpp:1: live translation \(subsystems\) includes "app\/app_lifecycle\.h" of app, a layer above it/],
  ['the app includes the shell', 'config/app_config.h', '#include "shell/shell.h"\n',
    /config\/app_config\.h:1: app includes "shell\/shell\.h" of shell, a layer above it/],
  ['the sentence pieces include the transcription they serve', 'src/whisper_pieces/sentence_pieces.h',
    '#pragma once\n#include "transcript/job.h"\n',
    /src\/whisper_pieces\/sentence_pieces\.h:2: sentence pieces \(subsystems\) includes "transcript\/job\.h" of transcription, which the layer table doesn't list/],
  ['a subsystem includes another through an unlisted header', 'src/upscale/job.cpp',
    '#include "transcript/job.h"\n',
    /src\/upscale\/job\.cpp:1: upscaling \(subsystems\) includes "transcript\/job\.h" of transcription, which the layer table doesn't list/],
  ['a folder the table does not place', 'src/gadgets/thing.cpp', '#include "core/result.h"\n',
    /src\/gadgets\/thing\.cpp: this file's folder is in no layer/],
  ['an include of a folder the table does not place', 'src/app/x.cpp', '#include "gadgets/thing.h"\n',
    /src\/app\/x\.cpp:1: includes "gadgets\/thing\.h", which is in no layer/],
];

for (const [name, file, text, message] of refused) {
  test(`refused: ${name}`, () => {
    const run = check({ ...clean, [file]: text });
    assert.equal(run.status, 1);
    assert.match(run.stderr, message);
    // Only the offending include is reported.
    assert.equal(run.stderr.trim().split('\n').length, 2, run.stderr);
  });
}
