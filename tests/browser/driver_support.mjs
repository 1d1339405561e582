// What the browser drivers share: one Chromium for all jobs with the results written as JSON,
// and for each job a page whose requests and console problems are logged.

import { chromium } from 'playwright-core';
import { writeFileSync } from 'node:fs';

const LAUNCH_TIMEOUT_MS = 60_000;

// Records every request with its final outcome; failures keep the browser's reason.
export function watchRequests(page) {
  const requests = [];
  const byRequest = new Map();
  page.on('request', req => {
    const entry = { url: req.url(), method: req.method(), type: req.resourceType(), status: null, failure: null };
    const range = req.headers()['range'];
    if (range) entry.range = range;
    byRequest.set(req, entry);
    requests.push(entry);
  });
  page.on('requestfinished', async req => {
    const entry = byRequest.get(req);
    if (!entry) return;
    try {
      const response = await req.response();
      entry.status = response ? response.status() : null;
    } catch (err) {
      entry.failure = String(err);
    }
  });
  page.on('requestfailed', req => {
    const entry = byRequest.get(req);
    if (entry) entry.failure = (req.failure() || {}).errorText || 'failed';
  });
  return requests;
}

// A new page of `context` whose requests are logged (the list is returned beside it) and whose
// errors and warnings go to result.console.
export async function watchedPage(context, result) {
  const page = await context.newPage();
  const requests = watchRequests(page);
  page.on('console', msg => {
    if (msg.type() === 'error' || msg.type() === 'warning') result.console.push(msg.type() + ': ' + msg.text());
  });
  page.on('pageerror', err => result.console.push('pageerror: ' + err.message));
  return { page, requests };
}

// The outcome of a job that the driver itself could not carry through.
export function driverFailure(err) {
  return 'driver: ' + (err && err.message ? err.message.split('\n')[0] : String(err));
}

// Launches Chromium with `launch`, runs every job through playOne(browser, job) in turn, and
// writes {browser, [key]: results} to `out`.
export async function playAll({ launch, jobs, playOne, key, out }) {
  let browser;
  try {
    browser = await chromium.launch({ ...launch, timeout: LAUNCH_TIMEOUT_MS });
    const results = { browser: browser.version(), [key]: [] };
    for (const job of jobs) results[key].push(await playOne(browser, job));
    writeFileSync(out, JSON.stringify(results, null, 1));
  } finally {
    if (browser) await browser.close().catch(() => {});
  }
}

// Runs main, and on a failure of the driver itself says so and exits with 2.
export function runDriver(name, main) {
  main().catch(err => {
    console.error(name + ': ' + (err && err.stack ? err.stack : err));
    process.exit(2);
  });
}
