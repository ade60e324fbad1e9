// The sound list of the chosen pack: one row per sound, a badge on the bundled ones and a remove
// button on the user's own, one selected row, and the "+ Add Sounds" button under it. A removed
// sound goes to the desktop's trash, which a note under the list says for a few seconds.
//
// The list is one stop of the Tab key: a listbox whose active row moves with the arrow keys, Home
// and End; Enter or Space selects the active row (or clears it) and Delete removes the active
// user sound, as the mouse does with a click on the row and on its ×. Selecting a sound tells the
// app, so the selection does not follow the active row.
//
// Sound names come from the user's files: they are only ever put in as text, never as markup.
"use strict";

const SoundList = (() => {
  const AUDIO_FILTER = { name: "Audio", extensions: ["wav", "mp3", "ogg", "flac"] };
  const TRASH_NOTE_MS = 4000;
  // The app's answer for a custom folder that cannot be listed: the list says so in its words.
  const FOLDER_PROBLEM = /^Folder (not found|cannot be read): /;
  const OPTION_ID = "sound-option-";

  // The pack's own sounds first, then the user's; each group by name as people count ("Sound 2"
  // before "Sound 10", whatever the case), and names equal that way in a fixed order.
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  function inListOrder(a, b) {
    if (a.isBundled !== b.isBundled) return a.isBundled ? -1 : 1;
    return collator.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  }

  // `packKey()` gives the chosen pack's key at the time of asking, `customFolder()` the custom
  // folder the page shows ("" for none).
  function create({ list, error, note, addButton, packKey, customFolder }) {
    const { invoke, openDialog } = AppBridge;
    let selected = null; // the name of the selected sound
    let active = null; // the name of the row the keys act on
    let generation = 0;
    let shownSounds = null; // the listing the rows were made from, to leave equal rows alone
    const removing = new Set(); // names whose removal is on its way; a second press waits for it

    const rows = () => [...list.querySelectorAll(".sound-item")];
    const rowNamed = (name) => rows().find((row) => row.dataset.name === name);

    // Without sounds the list is a plain list holding a message, and no stop of the Tab key; a
    // focus it held goes on to the button under it.
    function showMessage(text) {
      const hadFocus = list.contains(document.activeElement);
      const item = document.createElement("li");
      item.className = "sound-message";
      item.textContent = text;
      list.replaceChildren(item);
      list.removeAttribute("role");
      list.removeAttribute("tabindex");
      list.removeAttribute("aria-activedescendant");
      shownSounds = null;
      active = null;
      if (hadFocus && !addButton.hidden) addButton.focus();
    }

    function showError(text) {
      error.textContent = text === null ? "" : String(text);
      error.hidden = text === null;
    }

    let noteTimer = null;
    function showNote(text) {
      clearTimeout(noteTimer);
      note.textContent = text ?? "";
      note.hidden = text === null;
      if (text !== null) noteTimer = setTimeout(() => showNote(null), TRASH_NOTE_MS);
    }

    function markSelected() {
      for (const row of rows()) {
        const isSelected = row.dataset.name === selected;
        row.classList.toggle("selected", isSelected);
        row.setAttribute("aria-selected", String(isSelected));
      }
    }

    // Makes the row of `name` the active one (none for null), scrolled into view when asked.
    function markActive(name, { reveal = false } = {}) {
      active = name;
      let activeRow = null;
      for (const row of rows()) {
        const isActive = row.dataset.name === name;
        row.classList.toggle("active", isActive);
        if (isActive) activeRow = row;
      }
      if (activeRow) list.setAttribute("aria-activedescendant", activeRow.id);
      else list.removeAttribute("aria-activedescendant");
      if (activeRow && reveal) activeRow.scrollIntoView({ block: "nearest" });
    }

    function rowOf(sound, index) {
      const row = document.createElement("li");
      row.className = "sound-item";
      row.id = `${OPTION_ID}${index}`;
      row.setAttribute("role", "option");
      row.dataset.name = sound.name;
      const label = document.createElement("span");
      label.className = "sound-label";
      const name = document.createElement("span");
      name.className = "sound-name";
      name.textContent = sound.name;
      label.append(name);
      if (sound.isBundled) {
        const badge = document.createElement("span");
        badge.className = "badge";
        badge.textContent = "bundled";
        label.append(" ", badge); // the space keeps the two words apart in the row's spoken name
      }
      row.append(label);
      if (!sound.isBundled) {
        row.dataset.removable = "";
        row.setAttribute("aria-keyshortcuts", "Delete");
        // For the mouse; the keyboard's way is Delete on the row.
        const remove = document.createElement("span");
        remove.className = "sound-remove";
        remove.textContent = "×";
        remove.title = "Remove";
        remove.setAttribute("aria-hidden", "true");
        remove.addEventListener("click", (event) => {
          event.stopPropagation();
          markActive(sound.name);
          removeSound(sound.name);
        });
        row.append(remove);
      }
      row.addEventListener("click", () => {
        markActive(sound.name);
        clickSound(sound.name);
      });
      return row;
    }

    // The active row stays on its sound when the rows are made anew, or, when that sound has
    // gone, moves to the one that took its place.
    function render(sounds) {
      const activeAt = rows().findIndex((row) => row.dataset.name === active);
      list.replaceChildren(...sounds.map(rowOf));
      list.setAttribute("role", "listbox");
      list.tabIndex = 0;
      shownSounds = JSON.stringify(sounds);
      const kept = sounds.some((sound) => sound.name === active);
      if (kept) markActive(active);
      else if (activeAt >= 0) markActive(sounds[Math.min(activeAt, sounds.length - 1)].name);
      else markActive(list === document.activeElement ? sounds[0].name : null);
    }

    async function rebuild() {
      const mine = ++generation;
      let sounds;
      try {
        sounds = await invoke("get_pack_sounds", { mode: packKey() });
        if (!Array.isArray(sounds)) throw new Error("the pack's listing is not a list");
      } catch (failure) {
        const folderProblem = typeof failure === "string" && FOLDER_PROBLEM.test(failure);
        if (mine === generation) showMessage(folderProblem ? failure : "Failed to load sounds");
        console.error("get_pack_sounds:", failure);
        return;
      }
      // Only the latest request may fill the list: an older answer may be another pack's.
      if (mine !== generation) return;
      const listed = sounds
        .filter((sound) => typeof sound?.name === "string")
        .map((sound) => ({ name: sound.name, isBundled: sound.isBundled === true }))
        .sort(inListOrder);
      if (listed.length === 0)
        showMessage(packKey() === "custom" && customFolder() === "" ? "Choose a folder" : "No sounds in this pack");
      else if (JSON.stringify(listed) !== shownSounds) render(listed);
      markSelected();
    }

    // The row is marked once the app has taken the choice; if it does not, the selection stays
    // what it was.
    async function clickSound(name) {
      const previous = selected;
      const chosen = previous === name ? null : name;
      selected = chosen;
      try {
        await invoke("select_sound", { name: chosen });
      } catch (failure) {
        if (selected === chosen) selected = previous;
        console.error("select_sound:", failure);
        return;
      }
      markSelected();
    }

    // After a removal or an import, failed or not, the list is read again: a failed import may
    // have copied some files, and a failed removal may have found the file gone already.
    async function removeSound(name) {
      if (removing.has(name)) return;
      removing.add(name);
      const mode = packKey();
      showError(null);
      showNote(null);
      try {
        await invoke("remove_user_sound", { mode, fileName: name });
        showNote("Moved to Trash");
        if (selected === name) {
          selected = null;
          await invoke("select_sound", { name: null }).catch((failure) => console.error("select_sound:", failure));
        }
      } catch (failure) {
        console.error("remove_user_sound:", failure);
        showError(failure);
      } finally {
        removing.delete(name);
      }
      await rebuild();
    }

    // The keys of the listbox. The active row moves without selecting: a selection goes to the app.
    list.addEventListener("keydown", (event) => {
      const all = rows();
      if (all.length === 0 || event.altKey || event.ctrlKey || event.metaKey) return;
      const at = all.findIndex((row) => row.dataset.name === active);
      const rowHeight = all[0].offsetHeight || 1;
      const page = Math.max(1, Math.floor(list.clientHeight / rowHeight) - 1);
      const moves = {
        ArrowDown: at < 0 ? 0 : at + 1,
        ArrowUp: at < 0 ? 0 : at - 1,
        PageDown: Math.max(at, 0) + page,
        PageUp: Math.max(at, 0) - page,
        Home: 0,
        End: all.length - 1,
      };
      if (event.key in moves) {
        markActive(all[Math.min(all.length - 1, Math.max(0, moves[event.key]))].dataset.name, { reveal: true });
      } else if ((event.key === "Enter" || event.key === " ") && at >= 0) {
        clickSound(active);
      } else if (event.key === "Delete" && at >= 0 && "removable" in all[at].dataset) {
        removeSound(active);
      } else {
        return;
      }
      event.preventDefault();
    });

    // Tabbing in shows where the keys will act: the selected sound, else the first. A click
    // makes its own row the active one.
    list.addEventListener("focus", () => {
      if (active !== null || rows().length === 0 || !list.matches(":focus-visible")) return;
      markActive(rowNamed(selected) ? selected : rows()[0].dataset.name, { reveal: true });
    });

    ScrollHandOff.attach(list);

    addButton.addEventListener("click", async () => {
      const mode = packKey();
      let chosen;
      try {
        chosen = await openDialog({ directory: false, multiple: true, filters: [AUDIO_FILTER] });
      } catch (failure) {
        console.error("open:", failure);
        return;
      }
      const paths = (Array.isArray(chosen) ? chosen : [chosen]).filter((path) => typeof path === "string" && path !== "");
      if (paths.length === 0) return;
      showError(null);
      try {
        await invoke("add_sounds_to_pack", { mode, filePaths: paths });
      } catch (failure) {
        console.error("add_sounds_to_pack:", failure);
        showError(failure);
      }
      await rebuild();
    });

    return {
      rebuild,
      // A new pack: its sounds are on their way, nothing of the old one stays.
      packChanged() {
        showMessage("Loading sounds...");
        showError(null);
        showNote(null);
      },
      get selected() {
        return selected;
      },
      select(name) {
        selected = name;
        markSelected();
      },
    };
  }

  return Object.freeze({ create });
})();
