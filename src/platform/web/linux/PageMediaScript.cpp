/*
 * Builds a page script that loads media under one origin through fetch and blob URLs. Property
 * sets, setAttribute and parser-made elements all end in take(), which numbers the assignments of
 * each element, fetches the address and writes a blob URL with the saved native setAttribute. A
 * result with an outdated number is dropped: after a.mp4 (1) and then b.mp4 (2), a late a.mp4 is
 * ignored. The observer reports only later changes and nothing scans the existing document, so the
 * script has to run at document start.
 */
#include "platform/web/linux/PageMediaScript.h"

#include <nlohmann/json.hpp>

namespace wenmar::platform::linux_ {

namespace {

// Covers an element's src property and attribute, <source> children, elements the
// parser makes (a mutation observer), and new Audio(url). The latest assignment wins;
// a file that cannot be fetched is given back to the element as it was, so it fails
// the way it would have.
constexpr const char* kScript = R"JS(
(function () {
  'use strict';
  if (window.top !== window || !window.HTMLMediaElement) return;
  var prefix = ORIGIN.toLowerCase() + '/';
  var setAttr = Element.prototype.setAttribute;
  var removeAttr = Element.prototype.removeAttribute;
  var getAttr = Element.prototype.getAttribute;
  var mediaSrc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  var sourceSrc = Object.getOwnPropertyDescriptor(HTMLSourceElement.prototype, 'src');
  var latest = new WeakMap(), held = new WeakMap(), given = new WeakMap();

  function own(value) {
    try {
      var href = new URL(String(value), document.baseURI).href;
      return href.slice(0, prefix.length).toLowerCase() === prefix ? href : null;
    } catch (e) { return null; }
  }
  function isMedia(el) { return el instanceof HTMLMediaElement || el instanceof HTMLSourceElement; }

  // True when the element's address is taken over: its blob comes later.
  function take(el, value) {
    var n = (latest.get(el) || 0) + 1;
    latest.set(el, n);
    var href = own(value);
    if (!href || given.get(el) === href) return false;
    fetch(href).then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.blob();
    }).then(function (blob) {
      if (latest.get(el) !== n) return;
      var old = held.get(el);
      if (old) URL.revokeObjectURL(old);
      var url = URL.createObjectURL(blob);
      held.set(el, url);
      setAttr.call(el, 'src', url);
      var media = el instanceof HTMLSourceElement ? el.parentElement : null;
      if (media instanceof HTMLMediaElement) media.load();
    }).catch(function () {
      if (latest.get(el) !== n) return;
      given.set(el, href);
      setAttr.call(el, 'src', href);
    });
    return true;
  }

  function hook(proto, desc) {
    if (!desc || !desc.set) return;
    Object.defineProperty(proto, 'src', {
      configurable: true, enumerable: desc.enumerable, get: desc.get,
      set: function (v) { if (!take(this, v)) desc.set.call(this, v); }
    });
  }
  hook(HTMLMediaElement.prototype, mediaSrc);
  hook(HTMLSourceElement.prototype, sourceSrc);
  Element.prototype.setAttribute = function (name, value) {
    if (isMedia(this) && String(name).toLowerCase() === 'src' && take(this, value)) return;
    return setAttr.call(this, name, value);
  };

  var RealAudio = window.Audio;
  if (RealAudio) {
    var Audio = function Audio(src) {
      var a = new RealAudio();
      if (arguments.length && src !== undefined) a.src = src;
      return a;
    };
    Audio.prototype = RealAudio.prototype;
    window.Audio = Audio;
  }

  // Elements the parser (or innerHTML) makes carry their address already.
  function visit(el) {
    if (!isMedia(el)) return;
    var v = getAttr.call(el, 'src');
    if (v === null || !own(v) || given.get(el) === own(v)) return;
    removeAttr.call(el, 'src');
    take(el, v);
  }
  new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      if (r.type === 'attributes') { visit(r.target); continue; }
      for (var j = 0; j < r.addedNodes.length; j++) {
        var node = r.addedNodes[j];
        if (node.nodeType !== 1) continue;
        visit(node);
        if (node.querySelectorAll) {
          var inner = node.querySelectorAll('video,audio,source');
          for (var k = 0; k < inner.length; k++) visit(inner[k]);
        }
      }
    }
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ['src']});
})();
)JS";

}  // namespace

// The script's observer also sees the addresses the script itself writes, and two checks keep that
// from looping. A blob URL begins with "blob:", so own() turns it down. An address put back after
// a failed fetch is remembered in given, so visit() and take() leave it alone instead of fetching
// it again.
std::string pageMediaScript(const std::string& origin) {
    std::string script = kScript;
    const std::string marker = "ORIGIN";
    script.replace(script.find(marker), marker.size(), nlohmann::json(origin).dump());
    return script;
}

}  // namespace wenmar::platform::linux_
