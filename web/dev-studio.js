// Development page, studio: a Camera button and the face values as they come. Face
// messages come up to 30 a second, so they update the table instead of the log.
(function () {
  'use strict';

  var logged = window.__studio && window.__studio.on;
  var seen = window.__studioSeen = { camera: [], faces: 0, noFace: 0, last: null };
  var keys = ['open', 'width', 'eyeL', 'eyeR', 'smile', 'browL', 'browR', 'yaw', 'roll', 'pitch', 'pose'];

  var set = document.createElement('fieldset');
  set.id = 'studio-camera';
  set.innerHTML = '<legend>studio camera</legend>' +
    '<button id="btn-studio-camera">Camera</button> <span id="studio-state">off</span> ' +
    '<span id="studio-counts"></span><table id="studio-face"></table>';
  (document.getElementById('channels') || document.body).appendChild(set);

  var table = document.getElementById('studio-face');
  var cells = {};
  keys.forEach(function (k) {
    var row = table.insertRow();
    row.insertCell().textContent = k;
    cells[k] = row.insertCell();
  });

  var on = false;
  var button = document.getElementById('btn-studio-camera');
  button.addEventListener('click', function () {
    on = !on;
    window.__post('studio', { cmd: 'camera', on: on });
    button.textContent = on ? 'Camera off' : 'Camera';
    if (!on) document.getElementById('studio-state').textContent = 'off';
  });

  function show(face) {
    keys.forEach(function (k) {
      var v = face[k];
      cells[k].textContent = v === undefined ? '' : typeof v === 'number' ? v.toFixed(3) : String(v);
    });
  }

  window.__studio = {
    on: function (message) {
      if (message && message.type === 'face') {
        if (message.ok) {
          seen.faces++;
          seen.last = message;
          show(message);
        } else {
          seen.noFace++;
        }
        document.getElementById('studio-counts').textContent =
          'faces ' + seen.faces + ', no face ' + seen.noFace;
        return;
      }
      if (message && message.type === 'camera') {
        seen.camera.push(message);
        document.getElementById('studio-state').textContent =
          message.ok ? 'running' : 'not running' + (message.reason ? ' (' + message.reason + ')' : '');
      }
      if (logged) logged(message);
    }
  };
})();
