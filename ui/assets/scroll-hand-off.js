// The wheel over a box that scrolls inside the scrolling page. The web view animates each wheel
// step and keeps a whole gesture on the box it began over, so a box at its end swallows the rest
// of the gesture and the page under the pointer stands still. Here the page script moves the box
// itself, at once, and hands what the box cannot take on to the page; a gesture that began over
// the page goes on moving the page when the pointer comes over the box.
"use strict";

const ScrollHandOff = (() => {
  const LINE_PX = 40; // a wheel step given in lines
  // Wheel events closer together than this belong to one gesture.
  const GESTURE_GAP_MS = 300;

  // The nearest box around `element` that can scroll vertically, else the document's.
  function scrollerAround(element) {
    for (let box = element.parentElement; box; box = box.parentElement) {
      const { overflowY } = getComputedStyle(box);
      if ((overflowY === "auto" || overflowY === "scroll") && box.scrollHeight > box.clientHeight) return box;
    }
    return document.scrollingElement;
  }

  function attach(box) {
    let outsideAt = -Infinity; // the time of the last wheel event over the page outside the box

    document.addEventListener(
      "wheel",
      (event) => {
        if (!box.contains(event.target)) outsideAt = event.timeStamp;
      },
      { passive: true, capture: true },
    );

    const onWheel = (event) => {
      const dy = event.deltaY;
      if (event.ctrlKey || dy === 0 || Math.abs(event.deltaX) > Math.abs(dy)) return;
      const room = box.scrollHeight - box.clientHeight;
      if (room < 1) return; // nothing to scroll: the web view passes the wheel on by itself
      const outer = scrollerAround(box);
      event.preventDefault();
      const unit =
        event.deltaMode === WheelEvent.DOM_DELTA_LINE ? LINE_PX : event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? outer.clientHeight : 1;
      let rest = dy * unit;
      if (event.timeStamp - outsideAt < GESTURE_GAP_MS) {
        outsideAt = event.timeStamp; // the page's gesture goes on
      } else {
        const from = box.scrollTop;
        box.scrollTop = Math.min(room, Math.max(0, from + rest));
        rest -= box.scrollTop - from;
      }
      if (Math.abs(rest) >= 1) outer.scrollBy({ top: rest, behavior: "instant" });
    };
    box.addEventListener("wheel", onWheel, { passive: false });
  }

  return Object.freeze({ attach });
})();
