// The development page for a newcomer: listening in a chosen language, log lines that
// wrap, and a way back from the float scene, whose window lets clicks through.
(function () {
  var style = document.createElement('style');
  style.textContent = '#log { overflow-wrap: anywhere; word-break: break-word; }' +
    '#listen-form input { width: 6em; } .hint { color: #aaa; }';
  document.head.appendChild(style);

  var post = window.__post;
  var box = document.getElementById('channels');
  if (!box || !post) return;

  // Listening: the language goes with every message, so "start" listens in it.
  var listen = document.createElement('fieldset');
  listen.id = 'listen-form';
  listen.innerHTML = '<legend>listen</legend>' +
    '<input id="listen-lang" value="en-US" title="language tag, e.g. en-US or zh-CN"> ' +
    '<select id="listen-mode"><option>tap</option><option>hold</option><option>live</option></select> ' +
    '<button id="btn-listen-start">start</button> <button id="btn-listen-stop">stop</button>';
  box.appendChild(listen);
  var lang = document.getElementById('listen-lang');
  var mode = document.getElementById('listen-mode');
  document.getElementById('btn-listen-start').addEventListener('click', function () {
    post('speech', { cmd: 'start', mode: mode.value, lang: lang.value.trim() });
  });
  document.getElementById('btn-listen-stop').addEventListener('click', function () {
    post('speech', { cmd: 'stop', lang: lang.value.trim() });
  });

  // The float window lets every click through until the probe says the pointer is on
  // her; Escape on it always brings the room back.
  if (window.__KIVO_FLOAT) {
    var hint = document.createElement('p');
    hint.className = 'hint';
    hint.id = 'float-hint';
    hint.textContent = 'Esc: back to the room scene';
    box.insertBefore(hint, box.firstChild);
  }
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' && window.__KIVO_FLOAT) post('float', { cmd: 'scene', v: 'room' });
  });
})();
