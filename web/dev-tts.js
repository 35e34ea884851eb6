// Development page: her voice. A text to speak with Speak and Stop, and the "tts" events
// as they come, one a line.
(function () {
  'use strict';

  var box = document.getElementById('channels');
  var set = document.createElement('fieldset');
  set.id = 'tts-form';
  set.innerHTML = '<legend>tts speak</legend>' +
    '<textarea id="tts-text" rows="2" cols="60">你好。今天天气不错！</textarea><br>' +
    '<button id="btn-tts-speak">Speak</button> <button id="btn-tts-stop">Stop</button>' +
    '<pre id="tts-events"></pre>';
  box.appendChild(set);
  var field = function (id) { return document.getElementById(id); };

  var requests = 0;
  field('btn-tts-speak').addEventListener('click', function () {
    field('tts-events').textContent = '';
    window.__post('tts', { cmd: 'speak', id: 'dev-tts-' + (++requests), text: field('tts-text').value });
  });
  field('btn-tts-stop').addEventListener('click', function () { window.__post('tts', { cmd: 'stop' }); });

  // Every event still goes to the log of dev.js; the box shows this request's.
  var logged = window.__ttsNative.on;
  window.__ttsNative.on = function (event) {
    logged.apply(this, arguments);
    if (!event || event.type === 'voices') return;
    var text = event.type;
    if (event.type === 'seg') text += ' ' + event.index + '+' + event.length + ' ' + event.duration.toFixed(2) + ' s';
    if (event.type === 'model') text += ' ' + event.model;
    field('tts-events').textContent += text + '\n';
  };
})();
