// What the browser drivers share: the log of a page's requests.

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
