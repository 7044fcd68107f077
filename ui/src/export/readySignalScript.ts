// The script inside the print page that lays it out into pages and tells the off-screen
// renderer where they are. It runs in the renderer's web view, not in the app, so it is kept
// as page text; it must settle its promise exactly once, and every wait has a timer branch
// because a web view in a hidden window may never get an animation frame.

export const READY_SIGNAL_SCRIPT = `
(function () {
  var state = { stage: 'configured', started: false, errors: [] };
  window.__quorvantis_paged_state = state;
  window.addEventListener('error', function (e) { state.errors.push((e && e.message) || 'unknown script error'); });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e && e.reason;
    state.errors.push((r && r.message) || (r !== undefined && r !== null ? String(r) : '') || 'unknown rejection');
  });
  var resolved = false, resolveDone, rejectDone;
  window.__quorvantis_paged_done = new Promise(function (res, rej) { resolveDone = res; rejectDone = rej; });
  function settleOk(v) { if (!resolved) { resolved = true; resolveDone(v); } }
  function settleFail(t) { if (!resolved) { resolved = true; rejectDone(t); } }
  window.PagedConfig = { auto: false };
  function frameOrTimer(ms) {
    return new Promise(function (res) {
      var done = false;
      function once() { if (!done) { done = true; res(); } }
      try { requestAnimationFrame(once); } catch (e) {}
      setTimeout(once, ms);
    });
  }
  function settle() { return frameOrTimer(250).then(function () { return frameOrTimer(250); }); }
  function chunker() { var p = window.PagedPolyfill; return p && p.chunker; }
  var scaled = false;
  function measure() {
    var pages = document.querySelectorAll('.pagedjs_page');
    var rects = [], bottom = 0;
    for (var i = 0; i < pages.length; i++) {
      var b = pages[i].getBoundingClientRect();
      rects.push({ x: b.left, y: b.top, width: Math.round(b.width), height: Math.round(b.height) });
      bottom = Math.max(bottom, b.top + Math.round(b.height));
    }
    return { pageCount: rects.length, rects: rects, totalHeight: Math.ceil(bottom) };
  }
  // Resolves from the laid-out pages; false when there are none yet.
  function resolveFromPages() {
    if (document.querySelectorAll('.pagedjs_page').length === 0) return Promise.resolve(false);
    var root = document.querySelector('.pagedjs_pages');
    if (!scaled && root) {
      scaled = true;
      // Absolute units lay out at 96 per inch, the capture maps one view unit to one PDF point.
      root.style.zoom = '0.75';
      root.dataset.quorvantisPdfPoints = 'true';
    }
    return settle().then(function () {
      var result;
      try { result = measure(); } catch (e) { settleFail('paged_rect_query_failed: ' + ((e && e.message) || String(e))); return true; }
      settleOk(result);
      return true;
    });
  }
  window.__quorvantis_start_paged = function () {
    if (state.started || resolved) return;
    state.started = true;
    state.stage = 'fonts';
    var fonts = document.fonts && document.fonts.ready ? document.fonts.ready : Promise.resolve();
    Promise.race([fonts, new Promise(function (r) { setTimeout(r, 5000); })]).then(function () {
      state.stage = 'layout';
      return settle();
    }).then(function () {
      state.stage = 'preview';
      var polyfill = window.PagedPolyfill;
      if (!polyfill || typeof polyfill.preview !== 'function') throw new Error('PagedPolyfill.preview is unavailable');
      var c = polyfill.chunker;
      if (c && c.q) c.q.tick = function (cb) { frameOrTimer(32).then(cb); };
      var source = document.querySelector('.vized-document');
      if (!source) throw new Error('document source is missing');
      var html = source.outerHTML;
      source.remove();
      return polyfill.preview(html);
    }).then(function () {
      state.stage = 'preview_complete';
      document.documentElement.classList.add('pagedjs_rendered');
      return resolveFromPages();
    }).then(function (found) {
      if (!found) throw new Error('preview completed without page DOM');
      state.stage = 'complete';
    }).catch(function (e) {
      settleFail('paged_bootstrap_failed[' + state.stage + ']: ' + ((e && e.message) || String(e)));
    });
  };
  // Covers a previewer whose own promise is late; it keeps looking until an outcome exists.
  var probing = false;
  var probe = setInterval(function () {
    if (resolved) { clearInterval(probe); return; }
    var c = chunker();
    if (probing || !c || c.rendered !== true) return;
    probing = true;
    document.documentElement.classList.add('pagedjs_rendered');
    resolveFromPages().then(function () { probing = false; }, function () { probing = false; });
  }, 500);
  setTimeout(function () {
    if (resolved) return;
    var c = chunker();
    var fallback = c && c.rendered === true ? resolveFromPages() : Promise.resolve(false);
    fallback.then(function (found) {
      if (found) return;
      settleFail('paged_timeout_60s (' + [
        'stage=' + state.stage,
        'started=' + state.started,
        'ready=' + document.readyState,
        'hidden=' + document.hidden,
        'visibility=' + document.visibilityState,
        'pages=' + document.querySelectorAll('.pagedjs_page').length,
        'polyfill=' + typeof window.PagedPolyfill,
        'last_error=' + (state.errors.length ? state.errors[state.errors.length - 1] : 'none'),
      ].join(',') + ')');
    });
  }, 60000);
})();
`;

export const STARTER_SCRIPT = `
(function () {
  var started = false;
  function start() { if (started) return; started = true; window.__quorvantis_start_paged(); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
`;

export const DROP_CAP_SCRIPT = `
(function () {
  try {
    var host = document.querySelector('[data-drop-cap]');
    if (!host) return;
    var walker = document.createTreeWalker(host, NodeFilter.SHOW_TEXT);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      var text = node.nodeValue || '';
      var at = text.search(/\\S/);
      if (at < 0) continue;
      var letter = node.splitText(at);
      // A letter outside the basic plane is two code units; splitting between them would
      // leave half a character on each side of the span.
      var first = text.charCodeAt(at);
      var second = text.charCodeAt(at + 1);
      letter.splitText(first >= 0xd800 && first <= 0xdbff && second >= 0xdc00 && second <= 0xdfff ? 2 : 1);
      var span = document.createElement('span');
      span.className = 'vized-drop-cap-letter';
      letter.parentNode.replaceChild(span, letter);
      span.appendChild(letter);
      return;
    }
  } catch (e) {}
})();
`;
