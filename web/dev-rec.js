// Development page: Record/Stop for the "studio" channel. The page's own recorder gives
// no bytes on this WebKitGTK, so the picture is a short MP4 from the page's folder
// (rec-sample.mp4), sent as "rec_chunk" pieces; without it, a canvas is recorded.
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

  var ids = 0, recorder = null, sample = null;
  function record(mode) {
    post({ cmd: 'rec_start', id: ++ids, mode: mode });
    sample = fetch('rec-sample.mp4', { cache: 'no-store' })
      .then(function (r) { if (!r.ok) throw new Error(r.status); return r.arrayBuffer(); })
      .then(function (buf) {
        post({ cmd: 'rec_began' });
        sendBytes(new Uint8Array(buf));
        show('recording (rec-sample.mp4)');
      })
      .catch(function () { recordCanvas(); });
  }
  function recordCanvas() {
    var canvas = document.createElement('canvas');
    canvas.width = 320; canvas.height = 240;
    var g = canvas.getContext('2d'), t0 = Date.now();
    var draw = setInterval(function () {
      g.fillStyle = '#234'; g.fillRect(0, 0, 320, 240);
      g.fillStyle = '#8fd18f'; g.fillRect((Date.now() - t0) / 10 % 320, 100, 40, 40);
    }, 33);
    if (!canvas.captureStream || !window.MediaRecorder) {
      clearInterval(draw);
      return show('no recorder on this page');
    }
    try {
      recorder = new MediaRecorder(canvas.captureStream(30), { mimeType: 'video/mp4' });
    } catch (e) {
      // This WebKitGTK refuses to record: only rec-sample.mp4 can stand in.
      clearInterval(draw);
      recorder = null;
      return show('no rec-sample.mp4 and the recorder refuses: ' + e);
    }
    recorder.ondataavailable = function (e) {
      e.data.arrayBuffer().then(function (b) { if (b.byteLength) sendBytes(new Uint8Array(b)); });
    };
    recorder.onstop = function () { clearInterval(draw); };
    recorder.onstart = function () { post({ cmd: 'rec_began' }); };
    recorder.start(500);
  }
  function stop() {
    var done = function () { post({ cmd: 'rec_stop' }); };
    if (recorder) {
      var r = recorder;
      recorder = null;
      r.addEventListener('stop', function () { setTimeout(done, 100); });
      r.stop();
    } else if (sample) {
      sample.then(done);
    } else {
      done();
    }
    sample = null;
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
    if (recorder) { recorder.stop(); recorder = null; }
    sample = null;
    post({ cmd: 'rec_cancel' });
    show('cancelled');
  });
})();
