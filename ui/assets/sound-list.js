// The sound list of the chosen pack: one row per sound, a badge on the bundled ones and a remove
// button on the user's own, one selected row, and the "+ Add Sounds" button under it. A removed
// sound goes to the desktop's trash, which a note under the list says for a few seconds.
//
// Sound names come from the user's files: they are only ever put in as text, never as markup.
"use strict";

const SoundList = (() => {
  const AUDIO_FILTER = { name: "Audio", extensions: ["wav", "mp3", "ogg", "flac"] };
  const TRASH_NOTE_MS = 4000;
  // The app's answer for a custom folder that cannot be listed: the list says so in its words.
  const FOLDER_PROBLEM = /^Folder (not found|cannot be read): /;

  // `packKey()` gives the chosen pack's key at the time of asking, `customFolder()` the custom
  // folder the page shows ("" for none).
  function create({ list, error, note, addButton, packKey, customFolder }) {
    const { invoke, openDialog } = AppBridge;
    let selected = null; // the name of the selected sound
    let generation = 0;
    let shownSounds = null; // the listing the rows were made from, to leave equal rows alone
    const removing = new Set(); // names whose removal is on its way; a second press waits for it

    function showMessage(text) {
      const item = document.createElement("li");
      item.className = "sound-message";
      item.textContent = text;
      list.replaceChildren(item);
      shownSounds = null;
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
      for (const row of list.querySelectorAll(".sound-item")) {
        const isSelected = row.dataset.name === selected;
        row.classList.toggle("selected", isSelected);
        row.querySelector(".sound-select").setAttribute("aria-pressed", String(isSelected));
      }
    }

    function rowOf(sound) {
      const row = document.createElement("li");
      row.className = "sound-item";
      row.dataset.name = sound.name;
      const select = document.createElement("button");
      select.type = "button";
      select.className = "sound-select";
      const name = document.createElement("span");
      name.className = "sound-name";
      name.textContent = sound.name;
      select.append(name);
      if (sound.isBundled) {
        const badge = document.createElement("span");
        badge.className = "badge";
        badge.textContent = "bundled";
        select.append(badge);
      }
      row.append(select);
      if (!sound.isBundled) {
        const remove = document.createElement("button");
        remove.type = "button";
        remove.className = "sound-remove";
        remove.textContent = "×";
        remove.title = "Remove";
        remove.setAttribute("aria-label", `Remove ${sound.name}`);
        remove.addEventListener("click", (event) => {
          event.stopPropagation();
          removeSound(sound.name);
        });
        row.append(remove);
      }
      row.addEventListener("click", () => clickSound(sound.name));
      return row;
    }

    // Keeps the keyboard focus on the same sound when the rows are made anew.
    function render(sounds) {
      const focused = list.contains(document.activeElement) ? document.activeElement : null;
      const focusedName = focused?.closest(".sound-item")?.dataset.name;
      const focusedPart = focused?.className;
      list.replaceChildren(...sounds.map(rowOf));
      shownSounds = JSON.stringify(sounds);
      if (!focused) return;
      const row = [...list.children].find((item) => item.dataset.name === focusedName);
      const target = row?.querySelector(`.${focusedPart}`) ?? row?.querySelector(".sound-select");
      (target ?? list.querySelector(".sound-select") ?? addButton).focus();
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
      const rows = sounds
        .filter((sound) => typeof sound?.name === "string")
        .map((sound) => ({ name: sound.name, isBundled: sound.isBundled === true }));
      if (rows.length === 0)
        showMessage(packKey() === "custom" && customFolder() === "" ? "Choose a folder" : "No sounds in this pack");
      else if (JSON.stringify(rows) !== shownSounds) render(rows);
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
