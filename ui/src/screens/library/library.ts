// The Library page's own logic, apart from its markup so it can be tested.

import type * as V from "../../lib/views";

export const FIRST_PAGE = 64;

declare global {
  interface Window {
    // The first page, asked for by public/first_shelf.js before the bundle loaded.
    __tolvar_first_shelf?: Promise<V.LibraryView> | null;
  }
}

// The sizes the cover server keeps pictures in.
const COVER_SIZES = [150, 225, 300, 450, 600, 800] as const;

// The smallest kept size at least as large as the picture on screen.
export function coverSize(cssPixels: number, pixelRatio: number): number {
  const needed = cssPixels * (Number.isFinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1);
  return COVER_SIZES.find((size) => size >= needed) ?? 800;
}

export function coverUrl(coverKey: string, cssPixels: number, pixelRatio: number): string {
  return `tolvar-cover://localhost/${coverKey}?s=${coverSize(cssPixels, pixelRatio)}`;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// "stale" only means the page shows an older shelf: read it again quietly.
export function isStale(error: unknown): boolean {
  return messageOf(error) === "stale";
}

// What a failed command says to the user: nothing for "stale" and for the
// empty refusal, the text otherwise.
export function shownError(error: unknown): string | null {
  const text = messageOf(error);
  return text === "stale" || text === "" ? null : text;
}

type ShelfCall = (first: number | null) => Promise<V.LibraryView>;
type RestCall = (gen: number, from: number) => Promise<V.ShelfRow[]>;

// The whole shelf: the first page (maybe already asked for before the
// script loaded), then the rest in one call; when the rest fails (a reload
// came between), the whole shelf in one call.
export async function loadShelf(
  shelf: ShelfCall,
  rest: RestCall,
  firstPage?: Promise<V.LibraryView> | null,
  onFirst?: (view: V.LibraryView) => void,
): Promise<V.LibraryView> {
  let view: V.LibraryView;
  try {
    view = await (firstPage ?? shelf(FIRST_PAGE));
  } catch {
    view = await shelf(FIRST_PAGE);
  }
  if (view.more === 0) return view;
  onFirst?.(view);
  try {
    const more = await rest(view.gen, view.albums.length);
    return { ...view, albums: [...view.albums, ...more], more: 0 };
  } catch {
    return shelf(null);
  }
}

// The chip of a main genre picks the first genre row of that name.
export function chipPath(view: Pick<V.LibraryView, "genre_rows">, chip: string): string[] | null {
  if (chip === "All") return [];
  return view.genre_rows.find((row) => row.text === chip && row.path.length > 0)?.path ?? null;
}

export function chipOn(view: Pick<V.LibraryView, "genre_rows">, chip: string): boolean {
  if (chip === "All") return view.genre_rows[0]?.on ?? true;
  return view.genre_rows.some((row) => row.text === chip && row.on);
}

export const SORTS = [
  { value: 0, label: "Artist" },
  { value: 1, label: "Title" },
  { value: 2, label: "Year" },
] as const;

// Five stars from half stars, for the rating line.
export function stars(half: number): string {
  const h = Math.max(0, Math.min(10, Math.round(half)));
  return "★".repeat(Math.floor(h / 2)) + (h % 2 ? "½" : "") + "☆".repeat(5 - Math.ceil(h / 2));
}

// The half-star value of a click on star `index` (0..4): its right half
// gives the whole star, its left half a half star.
export function halfAt(index: number, rightHalf: boolean): number {
  return index * 2 + (rightHalf ? 2 : 1);
}

export function scanText(progress: { stage: string; done: number; total: number; item: string }): string {
  const count = progress.total > 0 ? ` ${progress.done} of ${progress.total}` : "";
  return `${progress.stage}${count}${progress.item ? ` · ${progress.item}` : ""}`;
}

export function scanEndText(ended: { cancelled: boolean; error: string | null; files: number }): string {
  if (ended.error !== null) return `The scan stopped: ${ended.error}`;
  if (ended.cancelled) return "Scan cancelled.";
  return ended.files === 1 ? "Scan done: 1 file." : `Scan done: ${ended.files} files.`;
}

export function removingText(trash: boolean): string {
  return trash ? "Moving the files to the Recycle Bin…" : "Removing…";
}

// The dialog's title: remove the name, or what is removed when unnamed.
export function removeTitle(question: Pick<V.RemoveQuestion, "name" | "what">): string {
  return `Remove ${question.name || question.what}?`;
}

// What the confirmation sends: the bin and all devices only where offered.
export function confirmArgs(
  question: Pick<V.RemoveQuestion, "can_trash" | "synced">,
  wantTrash: boolean,
  wantEverywhere: boolean,
): { trash: boolean; everywhere: boolean } {
  return { trash: wantTrash && question.can_trash, everywhere: wantEverywhere && question.synced };
}

// Rows of the picked set after a pick's answer.
export function markPicked(rows: V.PanelRow[], picked: readonly number[]): V.PanelRow[] {
  const set = new Set(picked);
  return rows.map((row) => ({ ...row, picked: set.has(row.row) }));
}

export function pickedRows(rows: readonly V.PanelRow[]): number[] {
  return rows.filter((row) => row.picked).map((row) => row.row);
}
