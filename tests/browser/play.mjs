// Plays manifests in player.html inside headless Chromium and reports what happened, as JSON.
//
//   node play.mjs --page URL --jobs FILE --out FILE [--rate R] [--timeout S] [--chromium PATH]
//
// The jobs file lists {name, mpd, seconds, player}: mpd is a path relative to the page, seconds
// the presentation's length, player "dashjs" or "shaka". Each manifest gets a fresh browser context and plays until it ends,
// fails, stands still at its end, or runs out of time. The result per name holds the page's
// window.playback, every request the browser made with its outcome, and console messages.
// The caller judges the results; this exits non-zero only when it could not produce them.

import { readFileSync } from 'node:fs';
import { driverFailure, playAll, runDriver, watchedPage } from './driver_support.mjs';

const PAGE_LOAD_TIMEOUT_MS = 20_000;
const POLL_MS = 200;
// Some packagings never make dash.js end the stream, so no 'ended' comes: a position at the
// end that stays put this long ends the wait instead.
const STILL_AT_END_MS = 2_000;
const END_TOLERANCE_S = 0.5;

function parseArgs(argv) {
  const opts = { rate: 1, timeout: 60, chromium: '/usr/bin/chromium' };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(arg + ' needs a value');
      return argv[++i];
    };
    if (arg === '--page') opts.page = value();
    else if (arg === '--out') opts.out = value();
    else if (arg === '--jobs') opts.jobs = JSON.parse(readFileSync(value(), 'utf8'));
    else if (arg === '--rate') opts.rate = Number(value());
    else if (arg === '--timeout') opts.timeout = Number(value());
    else if (arg === '--chromium') opts.chromium = value();
    else throw new Error('unexpected argument ' + arg);
  }
  if (!opts.page || !opts.out || !Array.isArray(opts.jobs) || opts.jobs.length === 0) {
    throw new Error('usage: play.mjs --page URL --jobs FILE --out FILE [--rate R] [--timeout S] [--chromium PATH]');
  }
  return opts;
}

// playwright gives every launch a fresh temporary profile of its own (and refuses a
// --user-data-dir here), so no state carries over from one run to the next.
function launchArgs() {
  return [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
  ];
}


async function playOne(browser, opts, job) {
  const result = { name: job.name, mpd: job.mpd, requests: [], console: [], playback: null, outcome: null };
  const context = await browser.newContext();
  let requests = [];
  try {
    const watched = await watchedPage(context, result);
    const page = watched.page;
    requests = watched.requests;

    const url = new URL(opts.page);
    url.searchParams.set('mpd', job.mpd);
    url.searchParams.set('player', job.player || 'dashjs');
    url.searchParams.set('rate', String(opts.rate));
    result.pageUrl = url.href;
    await page.goto(url.href, { waitUntil: 'load', timeout: PAGE_LOAD_TIMEOUT_MS });

    const deadline = Date.now() + opts.timeout * 1000;
    let atEndSince = null;
    for (;;) {
      const state = await page.evaluate(() => window.playback ? JSON.parse(JSON.stringify(window.playback)) : null);
      const previous = result.playback;
      result.playback = state;
      if (!state) { result.outcome = 'no window.playback on the page'; break; }
      if (state.ended) { result.outcome = 'ended'; break; }
      if (state.errors.length) { result.outcome = 'error'; break; }
      const still = previous && previous.currentTime === state.currentTime;
      if (still && state.currentTime >= job.seconds - END_TOLERANCE_S) {
        atEndSince = atEndSince || Date.now();
        if (Date.now() - atEndSince >= STILL_AT_END_MS) { result.outcome = 'still at the end, no ended event'; break; }
      } else {
        atEndSince = null;
      }
      if (Date.now() > deadline) { result.outcome = 'timeout after ' + opts.timeout + ' s'; break; }
      await page.waitForTimeout(POLL_MS);
    }
    // Let responses of requests already under way settle so their status is known.
    await page.waitForTimeout(POLL_MS);
  } catch (err) {
    result.outcome = driverFailure(err);
  } finally {
    // Taken before closing: closing aborts what is still under way, which is not the copy's fault.
    result.requests = requests.map(r => ({ ...r }));
    await context.close().catch(() => {});
  }
  return result;
}

// Each result also says how long its job took.
async function timedPlay(browser, opts, job) {
  const started = Date.now();
  const result = await playOne(browser, opts, job);
  result.seconds = (Date.now() - started) / 1000;
  return result;
}

runDriver('play.mjs', async () => {
  const opts = parseArgs(process.argv.slice(2));
  await playAll({
    launch: { executablePath: opts.chromium, args: launchArgs() },
    jobs: opts.jobs,
    playOne: (browser, job) => timedPlay(browser, opts, job),
    key: 'fixtures',
    out: opts.out,
  });
});
