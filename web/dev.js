// Development page: shows that the page runs, which flags the shell set, every call
// the shell and the bridges make on the page's globals, and posts channel commands.
(function () {
  'use strict';

  var logBox = document.getElementById('log');
  window.__log = [];

  function line(text) {
    logBox.textContent += text + '\n';
    logBox.scrollTop = logBox.scrollHeight;
  }

  function argText(value) {
    if (value === undefined) return 'undefined';
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  }

  // Every native call is recorded as "name(arg,...)".
  function record(name, args) {
    var text = name + '(' + Array.prototype.map.call(args, argText).join(',') + ')';
    window.__log.push(text);
    line(text);
  }

  function logged(name, result) {
    return function () {
      record(name, arguments);
      return result;
    };
  }

  // Functions the shell calls.
  ['__floatPose', '__floatUI', '__floatSize', '__floatHome', '__edgeDist', '__floatWhere',
   '__floatWalk', '__floatZoom', '__floatShift'].forEach(function (name) {
    window[name] = logged(name);
  });
  // The click-through probe asks whether a point is on her: never, on this page.
  window.__floatPt = logged('__floatPt', 0);

  // Objects the bridges call.
  window.__aiNative = {
    keys: function (report) {
      record('__aiNative.keys', arguments);
      showKeys(report);
    },
    done: function (id, result) {
      record('__aiNative.done', arguments);
      showAnswer(id, result);
    },
    login: logged('__aiNative.login'),
    registered: logged('__aiNative.registered')
  };
  window.__speech = { on: logged('__speech.on') };
  window.__ttsNative = { on: logged('__ttsNative.on') };
  window.__studio = { on: logged('__studio.on') };

  // Flags the shell injects before this script runs.
  var flags = ['__KIVO_FLOAT', '__KIVO_WIDE', '__KIVO_BIN', '__KIVO_SHELL', '__KIVO_NATSCROLL',
               '__WENMAR_NOAPPLE'];
  var table = document.getElementById('flags');
  flags.forEach(function (name) {
    var row = table.insertRow();
    row.insertCell().textContent = name;
    row.insertCell().textContent = name in window ? String(window[name]) : 'unset';
  });
  if (window.__KIVO_FLOAT) document.documentElement.classList.add('float');

  function post(channel, body) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers[channel];
    if (!handler) {
      line('no handler for "' + channel + '"');
      return false;
    }
    handler.postMessage(body);
    line('-> ' + channel + ' ' + argText(body));
    return true;
  }
  window.__post = post;

  var commands = {
    float: [
      ['scene room', { cmd: 'scene', v: 'room' }],
      ['scene stage', { cmd: 'scene', v: 'stage' }],
      ['scene float', { cmd: 'scene', v: 'float' }],
      ['titles', { cmd: 'titles', room: 'Dev room', stage: 'Dev stage' }],
      ['quit', { cmd: 'quit' }]
    ],
    ai: [['keys', { cmd: 'hasKeys' }]],
    speech: [
      ['start', { cmd: 'start', mode: 'tap' }],
      ['stop', { cmd: 'stop' }]
    ],
    tts: [['voices', { cmd: 'voices' }]]
  };
  var box = document.getElementById('channels');
  Object.keys(commands).forEach(function (channel) {
    var set = document.createElement('fieldset');
    var legend = document.createElement('legend');
    legend.textContent = channel;
    set.appendChild(legend);
    commands[channel].forEach(function (entry) {
      var button = document.createElement('button');
      button.textContent = entry[0];
      button.id = 'btn-' + channel + '-' + entry[0].replace(/\s+/g, '-');
      button.addEventListener('click', function () { post(channel, entry[1]); });
      set.appendChild(button);
    });
    box.appendChild(set);
  });

  // Keys and one relayed request by hand. The key goes to the native side only; what
  // comes back is which providers have one.
  var ai = document.createElement('fieldset');
  ai.id = 'ai-form';
  ai.innerHTML = '<legend>ai request</legend>' +
    '<select id="ai-provider"><option>claude</option><option>openai</option><option>deepseek</option>' +
    '<option>wenmar</option></select> ' +
    '<input id="ai-key" type="password" placeholder="key (empty removes it)" autocomplete="off"> ' +
    '<button id="btn-ai-setKey">save key</button> <span id="ai-keys"></span><br>' +
    '<input id="ai-url" size="60" placeholder="https://… (plain http only to local hosts)"><br>' +
    '<textarea id="ai-body" rows="3" cols="60">{}</textarea><br>' +
    '<input id="ai-headers" size="60"> <button id="btn-ai-request">relay</button>' +
    '<pre id="ai-answer"></pre>';
  box.appendChild(ai);
  var field = function (id) { return document.getElementById(id); };
  field('ai-headers').value = JSON.stringify({ Authorization: 'Bearer {{KEY}}', 'Content-Type': 'application/json' });
  field('btn-ai-setKey').addEventListener('click', function () {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.ai) return line('no handler for "ai"');
    handlers.ai.postMessage({ cmd: 'setKey', provider: field('ai-provider').value, key: field('ai-key').value });
    line('-> ai setKey ' + field('ai-provider').value);
    field('ai-key').value = '';
  });
  var requests = 0;
  field('btn-ai-request').addEventListener('click', function () {
    var headers;
    try { headers = JSON.parse(field('ai-headers').value || '{}'); } catch (e) {
      field('ai-answer').textContent = 'headers: ' + e;
      return;
    }
    field('ai-answer').textContent = '';
    post('ai', { cmd: 'request', id: 'dev-' + (++requests), provider: field('ai-provider').value,
                 url: field('ai-url').value, body: field('ai-body').value, headers: headers });
  });
  function showKeys(report) {
    field('ai-keys').textContent = Object.keys(report || {}).filter(function (k) { return report[k]; }).join(' ');
  }
  function showAnswer(id, result) {
    result = result || {};
    field('ai-answer').textContent = id + ' ' + result.status + (result.error ? ' ' + result.error : '') +
      '\n' + (result.text || '');
  }

  var version = document.getElementById('hVer');
  fetch('page-version.txt', { cache: 'no-store' })
    .then(function (response) { return response.text(); })
    .then(function (text) { version.textContent = text.trim(); })
    .catch(function (error) {
      version.textContent = '?';
      line('page-version.txt: ' + error);
    });

  line('page running at ' + location.href);
})();
