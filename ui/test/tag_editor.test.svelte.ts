import { flushSync, mount, unmount } from "svelte";
import { describe, expect, it } from "vitest";

import TagEditor from "../src/screens/tags/TagEditor.svelte";
import {
  EDITOR_VIEW_FIELDS,
  boxKeyCommand,
  fieldPlaceholder,
  pillClass,
  rowClick,
  saveBarText,
  tickState,
  type EditorCommand,
  type TagEditorView,
} from "../src/screens/tags/editor";

// A view as the shell writes it: every field, in its order.
function editorView(over: Partial<TagEditorView> = {}): TagEditorView {
  const base: TagEditorView = {
    open: true,
    loading: false,
    songs: [
      {
        title: "One", artist: "Band", album: "Record", num: "1-01", file: "/m/1.flac", picked: true,
        album_head: "Record", album_sub: "Band · 2 songs", album_ticked: 1, disc_head: "Disc 1", in_disc: true,
        last_in_album: false, last_in_disc: true,
      },
      {
        title: "Two", artist: "Band", album: "Record", num: "2-01", file: "/m/2.flac", picked: false,
        album_head: "", album_sub: "", album_ticked: 1, disc_head: "Disc 2", in_disc: true,
        last_in_album: true, last_in_disc: true,
      },
    ],
    total: 2,
    picked: 1,
    filter: "",
    fields: [
      { key: "title", label: "Title", value: "", mixed: true, changed: false, ro: false, hint: "Intro" },
      { key: "artist", label: "Artist", value: "Band", mixed: false, changed: false, ro: false, hint: "" },
    ],
    more: [
      { head: true, key: "", label: "MusicBrainz", value: "", mixed: false, changed: false, ro: true },
      { head: false, key: "musicbrainz_trackid", label: "MusicBrainz trackID", value: "x", mixed: false, changed: false, ro: true },
    ],
    genres: [],
    single: true,
    dirty: false,
    summary: "Editing 1 song. No changes yet.",
    save_label: "Save 1 song",
    status: "",
    status_error: false,
    busy: false,
    can_undo: false,
    undo_label: "Undo",
    confirm: false,
    cover: null,
    cover_album: "Record",
    cover_note: "",
    first_id: 1,
    file: null,
    tolvar_tags: [],
    page: false,
    tree: {
      rows: [
        { key: "a:k", kind: 0, title: "Record", sub: "Band · 2 CDs", no: "", genre: "Rock", no_genre: false, unsaved: false,
          open: true, picked: false, last: false, parent_last: false, kids: true, cover: null },
        { key: "c:1:k", kind: 1, title: "CD 1", sub: "1 track", no: "", genre: "", no_genre: true, unsaved: false,
          open: false, picked: true, last: false, parent_last: false, kids: false, cover: null },
      ],
      counts: [1, 2, 0],
      show: 0,
      summary: "1 album · 2 tracks",
      crumb: "Record › CD 1",
      level: "CD",
      level_title: "CD 1",
      level_sub: "Record · 1 track",
    },
    banner: null,
    pills: [[{ text: "Intro", meta: "12", kind: 1, tip: "12 listeners" }], []],
    boxes: {
      chips: [[{ text: "Band", role: "MAIN", main: true, merged: false, inh: false, n: "" }], [], [], []],
      acs: [[{ hit: "Ro", rest: "lf", n: "as featured" }, { hit: "", rest: "Aaron", n: "as featured" }], [], [], []],
      ghosts: ["lf", "", "", ""],
      his: [0, 0, 0, 0],
      warn: "",
    },
    box_clear: 0,
    tag_rows: { note: "", changed: [false, false, false], above: ["", "", ""], pills: [[], [], []] },
    feat: [],
    feat_note: "",
    track_on: [],
    unknown: false,
    matches: [],
    matches_note: "",
  };
  return { ...base, ...over };
}

function render(view: TagEditorView) {
  const sent: EditorCommand[] = [];
  const target = document.createElement("div");
  document.body.append(target);
  const props = $state({ view, send: (c: EditorCommand) => void sent.push(c) });
  const component = mount(TagEditor, { target, props });
  flushSync();
  return {
    target,
    sent,
    update(next: TagEditorView) {
      props.view = next;
      flushSync();
    },
    done() {
      unmount(component);
      target.remove();
    },
  };
}

describe("tag editor logic", () => {
  it("writes the view's fields in the shell's order", () => {
    expect(Object.keys(editorView())).toEqual([...EDITOR_VIEW_FIELDS]);
    expect(EDITOR_VIEW_FIELDS).toHaveLength(38);
  });

  it("turns keys in a box into the editor's box commands", () => {
    expect(boxKeyCommand(1, "ArrowDown", "ro")).toEqual({ command: "tags_editor_box_key", args: { b: 1, k: 1 } });
    expect(boxKeyCommand(0, "ArrowUp", "ro")).toEqual({ command: "tags_editor_box_key", args: { b: 0, k: -1 } });
    expect(boxKeyCommand(2, "Escape", "x")).toEqual({ command: "tags_editor_box_key", args: { b: 2, k: 0 } });
    expect(boxKeyCommand(3, "Backspace", "")).toEqual({ command: "tags_editor_box_key", args: { b: 3, k: 2 } });
    expect(boxKeyCommand(3, "Backspace", "a")).toBeNull();
    expect(boxKeyCommand(1, "Enter", "rok")).toEqual({ command: "tags_editor_box_enter", args: { b: 1, text: "rok" } });
    expect(boxKeyCommand(1, "a", "")).toBeNull();
  });

  it("names pills, ticks, placeholders and the save bar's text", () => {
    expect([0, 1, 2].map(pillClass)).toEqual(["current", "file", "source"]);
    expect([0, 1, 2].map(tickState)).toEqual(["none", "some", "all"]);
    const mixed = editorView().fields[0]!;
    expect(fieldPlaceholder(mixed)).toBe("<keep> · most often Intro");
    expect(fieldPlaceholder({ ...mixed, changed: true })).toBe("");
    expect(fieldPlaceholder({ ...mixed, hint: "" })).toBe("<keep>");
    expect(saveBarText({ status: "", summary: "S", busy: false })).toBe("S");
    expect(saveBarText({ status: "Saving…", summary: "S", busy: true })).toBe("Saving…");
    expect(rowClick(3, { ctrlKey: false, metaKey: true, shiftKey: true })).toEqual({
      command: "tags_editor_row_click",
      args: { row: 3, ctrl: true, shift: true },
    });
  });
});

describe("tag editor page", () => {
  it("shows songs with album and disc heads, the tree, fields with hints and pills", () => {
    const page = render(editorView());
    const t = page.target;
    expect(t.querySelector(".album-title")?.textContent).toBe("Record");
    expect(t.querySelector(".tick")?.getAttribute("data-tick")).toBe("some");
    expect([...t.querySelectorAll(".disc-head")].map((e) => e.textContent)).toEqual(["Disc 1", "Disc 2"]);
    expect(t.querySelectorAll(".tree .node")).toHaveLength(2);
    expect(t.querySelector(".crumb")?.textContent).toBe("Record › CD 1");
    const title = t.querySelector<HTMLInputElement>(".fields .field input")!;
    expect(title.placeholder).toBe("<keep> · most often Intro");
    expect(t.querySelector(".pill")?.classList.contains("file")).toBe(true);
    expect(t.querySelector<HTMLInputElement>(".more input")?.readOnly).toBe(true);

    (t.querySelector(".tick") as HTMLButtonElement).click();
    (t.querySelectorAll<HTMLButtonElement>(".song-button")[1]!).click();
    (t.querySelector(".pill") as HTMLButtonElement).click();
    title.value = "Intro";
    title.dispatchEvent(new Event("input", { bubbles: true }));
    expect(page.sent).toEqual([
      { command: "tags_editor_album_tick", args: { row: 0 } },
      { command: "tags_editor_row_click", args: { row: 1, ctrl: false, shift: false } },
      { command: "tags_editor_pill_pick", args: { n: 0, value: "Intro" } },
      { command: "tags_editor_field", args: { n: 0, text: "Intro" } },
    ]);
    page.done();
  });

  it("types into a box, moves through suggestions, enters and escapes", () => {
    const page = render(editorView());
    const t = page.target;
    const input = t.querySelector<HTMLInputElement>('.box[data-box="0"] input')!;
    input.value = "ro";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    expect(t.querySelector('.box[data-box="0"] .ghost')?.textContent).toBe("lf");
    const options = t.querySelectorAll('.box[data-box="0"] [role="option"]');
    expect(options).toHaveLength(2);
    expect(options[0]?.getAttribute("aria-selected")).toBe("true");
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(page.sent).toEqual([
      { command: "tags_editor_box_draft", args: { b: 0, text: "ro" } },
      { command: "tags_editor_box_key", args: { b: 0, k: 1 } },
      { command: "tags_editor_box_enter", args: { b: 0, text: "ro" } },
      { command: "tags_editor_box_key", args: { b: 0, k: 0 } },
    ]);
    // A new box_clear empties what was typed.
    input.value = "x";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    page.update(editorView({ box_clear: 1 }));
    expect(t.querySelector<HTMLInputElement>('.box[data-box="0"] input')!.value).toBe("");
    page.done();
  });

  it("saves with its summary, asks before losing edits, and offers undo", () => {
    const page = render(editorView({ dirty: true, summary: "Saves Title on 1 song · also written into 1 file" }));
    const t = page.target;
    expect(t.querySelector(".save-bar .summary")?.textContent).toBe("Saves Title on 1 song · also written into 1 file");
    expect(t.querySelector<HTMLButtonElement>(".save")!.disabled).toBe(false);
    expect(t.querySelector(".undo")).toBeNull();
    t.querySelector<HTMLButtonElement>(".save")!.click();

    page.update(editorView({ dirty: true, confirm: true, summary: "Saves Title on 1 song" }));
    expect(t.querySelector("#tag-question")?.textContent).toBe("Save your changes?");
    const answers = [...t.querySelectorAll<HTMLButtonElement>(".question button")];
    expect(answers.map((b) => b.textContent)).toEqual(["Save", "Discard", "Keep editing"]);
    answers[2]!.click();

    page.update(editorView({ can_undo: true, status: "Saved 1 change on 1 track · 1 re-embedded" }));
    expect(t.querySelector(".save-bar .summary")?.textContent).toBe("Saved 1 change on 1 track · 1 re-embedded");
    expect(t.querySelector<HTMLButtonElement>(".save")!.disabled).toBe(true);
    t.querySelector<HTMLButtonElement>(".undo")!.click();

    page.update(editorView({ status: "Couldn't save: disk full", status_error: true, dirty: true }));
    expect(t.querySelector(".save-bar .summary")?.classList.contains("error")).toBe(true);
    expect(page.sent.map((c) => c.command)).toEqual(["tags_editor_save", "tags_editor_confirm", "tags_editor_undo"]);
    expect(page.sent[1]!.args).toEqual({ k: 0 });
    page.done();
  });
});
