// One stop of the Tab key for a group of buttons of which one is chosen (the packs, the
// detection means): Tab reaches the group at its chosen button, or its first, and the arrow keys,
// Home and End move the focus between its buttons without choosing; Space or Enter chooses, as
// on any button. In a grid, Up and Down move by a row.
"use strict";

const RovingFocus = (() => {
  // `items()` gives the group's buttons in order, `chosen()` the chosen one or null.
  function attach(group, { items, chosen }) {
    const settle = (target) => {
      for (const button of items()) button.tabIndex = button === target ? 0 : -1;
    };

    // The Tab stop goes back to the chosen button, unless the focus is in the group just now.
    function reset() {
      if (!group.contains(document.activeElement)) settle(chosen() ?? items()[0]);
    }

    group.addEventListener("keydown", (event) => {
      const all = items();
      const at = all.indexOf(document.activeElement);
      if (at < 0 || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const columns = all.filter((button) => button.offsetTop === all[0].offsetTop).length || 1;
      const moves = { ArrowLeft: at - 1, ArrowRight: at + 1, ArrowUp: at - columns, ArrowDown: at + columns, Home: 0, End: all.length - 1 };
      if (!(event.key in moves)) return;
      event.preventDefault();
      const next = all[moves[event.key]];
      if (!next) return;
      settle(next);
      next.focus();
    });
    group.addEventListener("focusout", (event) => {
      if (!group.contains(event.relatedTarget)) settle(chosen() ?? items()[0]);
    });
    reset();
    return Object.freeze({ reset });
  }

  return Object.freeze({ attach });
})();
