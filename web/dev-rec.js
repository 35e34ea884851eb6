// Development page: Record/Stop for the "studio" channel. The page records a canvas of
// its own with MediaRecorder and streams the bytes as "rec_chunk" pieces.
(function () {
  'use strict';

  var post = function (body) {
    if (window.__post) return window.__post('studio', body);
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.studio;
    if (h) h.postMessage(body);
  };
  var status;
  var show = function (text) { if (status) status.textContent = text; };

  // Messages of the bridge also show here, after whatever listened before.
  var before = window.__studio && window.__studio.on;
  window.__studio = window.__studio || {};
  window.__studio.on = function (m) {
    if (before) before(m);
    if (m && m.type === 'saved') show('saved ' + m.name);
    else if (m && m.type === 'error') show('error ' + m.message);
    else if (m && m.type === 'reply') show(m.ok ? 'recording' + (m.message ? ' (' + m.message + ')' : '') : m.message);
  };

  function base64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  function sendBytes(bytes) {
    for (var at = 0; at < bytes.length; at += 48 * 1024)
      post({ cmd: 'rec_chunk', data: base64(bytes.subarray(at, at + 48 * 1024)) });
  }

  var ids = 0, live = 0, recorder = null, draw = null;
  // Chunks go out in the order they came, and the stop only after the last of them.
  var queue = Promise.resolve();

  function fail(text) {
    if (draw) { clearInterval(draw); draw = null; }
    recorder = null;
    live = 0;
    post({ cmd: 'rec_cancel' });
    show(text);
  }
  function record(mode) {
    if (recorder) return;
    var canvas = document.createElement('canvas');
    canvas.width = 320; canvas.height = 240;
    var g = canvas.getContext('2d'), t0 = Date.now();
    var paint = function () {
      g.fillStyle = '#234'; g.fillRect(0, 0, 320, 240);
      g.fillStyle = '#8fd18f'; g.fillRect((Date.now() - t0) / 10 % 320, 100, 40, 40);
    };
    if (!canvas.captureStream || !window.MediaRecorder) return show('no recorder on this page');
    var mine = live = ++ids;
    post({ cmd: 'rec_start', id: mine, mode: mode });
    paint();
    draw = setInterval(paint, 33);
    var r;
    try {
      r = new MediaRecorder(canvas.captureStream(30), { mimeType: 'video/mp4' });
    } catch (e) {
      return fail('the recorder refuses: ' + e);
    }
    r.ondataavailable = function (e) {
      if (!e.data || !e.data.size) return;
      queue = queue.then(function () { return e.data.arrayBuffer(); })
        .then(function (b) { if (live === mine) sendBytes(new Uint8Array(b)); });
    };
    r.onstart = function () { post({ cmd: 'rec_began' }); };
    r.onerror = function (e) { if (recorder === r) fail('the recorder failed: ' + (e.error || e)); };
    recorder = r;
    try {
      r.start(500);
    } catch (e) {
      // Seen where the platform lacks the recorder's GStreamer elements: NotSupportedError.
      fail('the recorder does not start: ' + e);
    }
  }
  function stop() {
    var done = function () { live = 0; post({ cmd: 'rec_stop' }); };
    var r = recorder;
    recorder = null;
    if (!r || r.state === 'inactive') return done();
    r.addEventListener('stop', function () {
      if (draw) { clearInterval(draw); draw = null; }
      queue.then(done, done);
    });
    // WebKit's recorder drops what its encoder still holds at stop() (up to half a second
    // here): it runs on a little so that the movie reaches the moment Stop was pressed.
    show('stopping');
    setTimeout(function () { r.stop(); }, 500);
  }

  var set = document.createElement('fieldset');
  set.id = 'rec-controls';
  set.innerHTML = '<legend>recording</legend>' +
    '<select id="rec-mode"><option>read</option><option>mirror</option></select> ' +
    '<button id="btn-rec-record">Record</button><button id="btn-rec-stop">Stop</button>' +
    '<button id="btn-rec-cancel">Cancel</button> <span id="rec-status"></span>';
  (document.getElementById('channels') || document.body).appendChild(set);
  status = document.getElementById('rec-status');
  document.getElementById('btn-rec-record').addEventListener('click', function () {
    record(document.getElementById('rec-mode').value);
  });
  document.getElementById('btn-rec-stop').addEventListener('click', stop);
  document.getElementById('btn-rec-cancel').addEventListener('click', function () {
    var r = recorder;
    recorder = null;
    if (r && r.state !== 'inactive') r.stop();
    if (draw) { clearInterval(draw); draw = null; }
    live = 0;
    post({ cmd: 'rec_cancel' });
    show('cancelled');
  });
})();
