// Opens the page of `plenvik -serve` at each job's URL (/?play=...) in headless Chromium and
// reports, as JSON, how far the video played, what the page said went wrong, which tracks its
// choices offered, and every request the browser made with its outcome. The caller judges.
//
//   node play_served.mjs --jobs FILE --out FILE --until SECONDS [--timeout S] [--chromium PATH]
//
// The jobs file lists {name, url}. Each job gets a fresh browser context and runs until the video
// passes `until` seconds, the page reports an error, or the time is out. No autoplay switch is
// given to the browser: the page itself must start playback, muted.

import { chromium } from 'playwright-core';
import { readFileSync, writeFileSync } from 'node:fs';
import { watchRequests } from './watch_requests.mjs';

const LAUNCH_TIMEOUT_MS = 60_000;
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
    const page = await context.newPage();
    requests = watchRequests(page);
    page.on('console', msg => {
      if (msg.type() === 'error' || msg.type() === 'warning') result.console.push(msg.type() + ': ' + msg.text());
    });
    page.on('pageerror', err => result.console.push('pageerror: ' + err.message));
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
    result.outcome = 'driver: ' + (err && err.message ? err.message.split('\n')[0] : String(err));
  } finally {
    result.requests = requests.map(r => ({ ...r }));
    await context.close().catch(() => {});
  }
  return result;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: opts.chromium,
      args: launchArgs(),
      chromiumSandbox: !asRoot,
      timeout: LAUNCH_TIMEOUT_MS,
    });
    const results = { browser: browser.version(), jobs: [] };
    for (const job of opts.jobs) results.jobs.push(await playOne(browser, opts, job));
    writeFileSync(opts.out, JSON.stringify(results, null, 1));
  } finally {
    if (browser) await browser.close().catch(() => {});
  }
}

main().catch(err => {
  console.error('play_served.mjs: ' + (err && err.stack ? err.stack : err));
  process.exit(2);
});
