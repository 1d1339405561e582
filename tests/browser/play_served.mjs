// Opens the page of `plenvik -serve` at each job's URL (/?play=...) in headless Chromium and
// reports, as JSON, how far the video played, what the page said went wrong, which tracks its
// choices offered, and every request the browser made with its outcome. The caller judges.
//
//   node play_served.mjs --jobs FILE --out FILE --until SECONDS [--timeout S] [--chromium PATH]
//
// The jobs file lists {name, url}. Each job gets a fresh browser context and runs until the video
// passes `until` seconds, the page reports an error, or the time is out. No autoplay switch is
// given to the browser: the page itself must start playback, muted.

import { readFileSync } from 'node:fs';
import { driverFailure, playAll, runDriver, watchedPage } from './driver_support.mjs';

const PAGE_LOAD_TIMEOUT_MS = 20_000;
const POLL_MS = 200;

function parseArgs(argv) {
  const opts = { timeout: 60, chromium: '/usr/bin/chromium' };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(arg + ' needs a value');
      return argv[++i];
    };
    if (arg === '--jobs') opts.jobs = JSON.parse(readFileSync(value(), 'utf8'));
    else if (arg === '--out') opts.out = value();
    else if (arg === '--until') opts.until = Number(value());
    else if (arg === '--timeout') opts.timeout = Number(value());
    else if (arg === '--chromium') opts.chromium = value();
    else throw new Error('unexpected argument ' + arg);
  }
  if (!opts.out || !Array.isArray(opts.jobs) || !(opts.until > 0)) {
    throw new Error('usage: play_served.mjs --jobs FILE --out FILE --until SECONDS [--timeout S] [--chromium PATH]');
  }
  return opts;
}

// Chromium's own sandbox stays on, except for root, which it refuses to sandbox.
const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;

function launchArgs() {
  return ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
          '--disable-component-update', '--disable-sync'];
}

const readPage = () => {
  const video = document.getElementById('video');
  const options = id => Array.from(document.getElementById(id).options).map(o => o.textContent);
  const page = window.plenvikPage || {};
  return {
    currentTime: video ? video.currentTime : 0,
    paused: video ? video.paused : true,
    muted: video ? video.muted : false,
    videoError: video && video.error ? 'code ' + video.error.code + ': ' + video.error.message : null,
    errors: page.errors || [],
    choices: { video: options('video-track'), quality: options('video-quality'),
               audio: options('audio-track'), text: options('text-track') },
    manifests: Array.from(document.querySelectorAll('#manifests a.play')).map(a => a.textContent),
    status: (document.getElementById('status') || {}).textContent,
  };
};

async function playOne(browser, opts, job) {
  const result = { name: job.name, url: job.url, requests: [], console: [], state: null, outcome: null };
  const context = await browser.newContext();
  let requests = [];
  try {
    const watched = await watchedPage(context, result);
    const page = watched.page;
    requests = watched.requests;
    await page.goto(job.url, { waitUntil: 'load', timeout: PAGE_LOAD_TIMEOUT_MS });
    const deadline = Date.now() + opts.timeout * 1000;
    for (;;) {
      result.state = await page.evaluate(readPage);
      if (result.state.errors.length || result.state.videoError) { result.outcome = 'error'; break; }
      if (result.state.currentTime > opts.until) { result.outcome = 'played'; break; }
      if (Date.now() > deadline) { result.outcome = 'timeout after ' + opts.timeout + ' s'; break; }
      await page.waitForTimeout(POLL_MS);
    }
    await page.waitForTimeout(POLL_MS);
    result.state = await page.evaluate(readPage);
  } catch (err) {
    result.outcome = driverFailure(err);
  } finally {
    result.requests = requests.map(r => ({ ...r }));
    await context.close().catch(() => {});
  }
  return result;
}

runDriver('play_served.mjs', async () => {
  const opts = parseArgs(process.argv.slice(2));
  await playAll({
    launch: { executablePath: opts.chromium, args: launchArgs(), chromiumSandbox: !asRoot },
    jobs: opts.jobs,
    playOne: (browser, job) => playOne(browser, opts, job),
    key: 'jobs',
    out: opts.out,
  });
});
