// The source records of the slot-based design templates. Each is written as its slot types in
// filling order, one letter per slot: T title, B body, L label, I image, X table, G group,
// D decoration (the catalog shows a table as T).
//
// Geometry: eight templates carry their measured geometry below. The others are laid out by one
// rule, so the data stays small and every slot lands on the canvas:
//   - text-like slots (title, body, label, table, group) stack as equal rows, 10% of each row
//     left as a gap, in a text column; rows never overlap, so no two text slots do;
//   - image slots fill a grid of ceil(sqrt(n)) columns in an image column, 4% of each cell as gap;
//   - with both kinds the text column is the left half and the images the right half (the other
//     way round for the image-left category); with one kind it takes the whole content area;
//   - decoration slots lie behind everything over the image column, or the whole content area.
// The content area is 5.21/9.26/89.58/81.48 percent (left/top/width/height), the margins of the
// measured templates.

export type SlotTypeCode = 'T' | 'B' | 'L' | 'I' | 'X' | 'G' | 'D';

export interface SlotLayoutSource {
  id: string;
  category: string;
  types: string;
  isSplit?: boolean;
  className?: string;
  /** Measured left/top/width/height per slot, in slot order. */
  geometry?: ReadonlyArray<readonly [number, number, number, number]>;
}

const rows: ReadonlyArray<readonly [string, string]> = [
  ['cover_004', 'LLB'],
  ['title-body_001', 'TB'],
  ['title-body_002', 'TB'],
  ['title-body_013', 'TB'],
  ['title-body_015', 'TB'],
  ['section-divider_005', 'LB'],
  ['section-divider_006', 'TI'],
  ['section-divider_007', 'TI'],
  ['section-divider_008', 'TLBI'],
  ['section-divider_009', 'TI'],
  ['section-divider_010', 'TLBI'],
  ['section-divider_011', 'TLBI'],
  ['two-column_003', 'TBBL'],
  ['two-column_045', 'TBBG'],
  ['two-column_046', 'TBBG'],
  ['two-column_054', 'BBLLTBLL'],
  ['two-column_055', 'TBLBBLLLBLLLL'],
  ['two-column_061', 'BBBBTTTTTLBLLLL'],
  ['two-column_063', 'BBLLLBLBLBLBL'],
  ['two-column_070', 'TBBD'],
  ['two-column_071', 'TBBD'],
  ['two-column_072', 'TLBLBD'],
  ['two-column_084', 'TBGG'],
  ['two-column_085', 'TBGG'],
  ['image-left_012', 'BLI'],
  ['image-left_018', 'BLBLTII'],
  ['image-left_021', 'LI'],
  ['image-left_022', 'LI'],
  ['image-left_028', 'IILBITLITLLLI'],
  ['image-gallery_020', 'LLLLLLLLTIIII'],
  ['image-gallery_023', 'IITLILLIII'],
  ['image-gallery_024', 'IIIIIIILTLLILL'],
  ['image-gallery_025', 'TIIIID'],
  ['image-gallery_026', 'IIIILILILLLIII'],
  ['image-gallery_027', 'IIILIIITLIIITLIIIT'],
  ['image-gallery_030', 'IIIIII'],
  ['image-gallery_031', 'IIII'],
  ['image-gallery_032', 'III'],
  ['image-gallery_057', 'BBLLLLLLLLLLLIIIIIIII'],
  ['image-gallery_077', 'LTIIIIIIIIIIIIII'],
  ['image-gallery_083', 'TIIIG'],
  ['image-gallery_101', 'LLLLLLLLLBIIIIIIII'],
  ['image-gallery_110', 'IBIBIBIIBIIIIII'],
  ['image-mixed_019', 'BTBLLLTIII'],
  ['image-mixed_029', 'ITLITLITL'],
  ['image-mixed_103', 'IIITTTTLBLB'],
  ['quote_089', 'BTBI'],
  ['quote_090', 'BTI'],
  ['quote_091', 'BTLI'],
  ['quote_092', 'BTL'],
  ['quote_093', 'TBBBIII'],
  ['quote_094', 'BTBTBTBTLIIII'],
  ['quote_095', 'BLBLBBLBLBLBBIIII'],
  ['quote_096', 'BTBTBTBTLIIII'],
  ['quote_097', 'BLBLTBLBLIIII'],
  ['quote_098', 'BBLBBBBBBBB'],
  ['quote_099', 'BLBLTBLBBBBLBLBLBBB'],
  ['quote_100', 'LBBBBIIII'],
  ['kpi-stats_014', 'BLTBLTT'],
  ['kpi-stats_016', 'BLTBLTBLTT'],
  ['kpi-stats_017', 'TLLLLLTLTLTLT'],
  ['kpi-stats_048', 'TTTLLLLL'],
  ['kpi-stats_049', 'TLBLBD'],
  ['kpi-stats_050', 'BBLLLLLLBT'],
  ['kpi-stats_051', 'BBLLLLLLBLLLBLLLB'],
  ['agenda_033', 'TTTTTTTTBBBT'],
  ['agenda_034', 'TBBTTBTTBTTBTTBTT'],
  ['agenda_035', 'LLLLLLTTTTTTBBBBBBBT'],
  ['agenda_036', 'LTLTLTLTLTTBBBB'],
  ['agenda_037', 'LTBTLTLTLTLTLT'],
  ['agenda_038', 'BBBBBBBBTTTTTTTLTTTTTTTTT'],
  ['agenda_039', 'TTTTTTTLTTTTTTTTT'],
  ['agenda_040', 'TLBLB'],
  ['agenda_041', 'TBTTTBTTBTTBTTBTTBTTBTTBTTBL'],
  ['timeline_064', 'BBBBTLLLLLTTT'],
  ['timeline_065', 'TBBBBBLLLLTT'],
  ['timeline_066', 'LBTTLLLTTT'],
  ['timeline_067', 'TLLLLLLLLLLBBBBBBBBBB'],
  ['timeline_068', 'BLLBBBBBBBBBBBLLLLLLLLLLLTTLTBLTTLTBLT'],
  ['timeline_069', 'BBBLBLLLTBBBB'],
  ['team_078', 'BBTLTLTLTLIII'],
  ['team_079', 'LLLLLLTIII'],
  ['team_080', 'LLLLLLLLTIIII'],
  ['team_081', 'TLTTLTLIII'],
  ['team_082', 'LLTTLTLTLIIII'],
  ['team_086', 'BBBBLLLLLLLLLLLLTTTTLIIIIIIIIIIII'],
  ['chart_042', 'BDL'],
  ['chart_043', 'TLD'],
  ['chart_044', 'TLBD'],
  ['chart_058', 'TLX'],
  ['chart_059', 'BTX'],
  ['chart_062', 'TLDB'],
  ['pricing_052', 'BBBBLLLLTBL'],
  ['pricing_053', 'BBBLLLLLLBBBL'],
  ['pricing_056', 'BBBLLLLLLBBBL'],
  ['pricing_073', 'TGGG'],
  ['pricing_074', 'TGGG'],
  ['pricing_075', 'LBLLLBBLLLBBLLLBBLLLB'],
  ['pricing_076', 'TLGGG'],
  ['mockup_102', 'IITLBI'],
  ['mockup_104', 'IITLBI'],
  ['mockup_105', 'IIITLBIIIIII'],
  ['mockup_106', 'IITLB'],
  ['mockup_107', 'LTII'],
  ['mockup_108', 'IITLBI'],
  ['mockup_109', 'IITLB'],
  ['contact_060', 'TLBBBBBLLLL'],
  ['contact_087', 'TTLTLTLI'],
  ['contact_088', 'TTLTLTLI'],
  ['multi-text_047', 'BBLL'],
];

const measured: Readonly<Record<string, ReadonlyArray<readonly [number, number, number, number]>>> = {
  'title-body_001': [
    [5.21, 9.28, 89.59, 4.46],
    [5.21, 22.22, 89.05, 17.44],
  ],
  'two-column_003': [
    [5.23, 9.26, 44.77, 4.46],
    [51.55, 9.26, 43.23, 10.78],
    [51.54, 60.21, 43.23, 5.34],
    [51.56, 52.4, 43.23, 2.47],
  ],
  'section-divider_006': [
    [5.22, 47.77, 39.58, 4.46],
    [49.97, 0, 50, 100.02],
  ],
  'image-gallery_031': [
    [66.03, 9.2, 28.72, 38.6],
    [5.17, 52.15, 28.72, 38.6],
    [35.63, 52.13, 59.17, 38.6],
    [5.18, 9.25, 59.18, 38.6],
  ],
  'kpi-stats_014': [
    [51.54, 51.81, 43.23, 8.06],
    [51.54, 44.43, 43.23, 2.47],
    [51.54, 36.12, 43.23, 2.63],
    [5.2, 51.81, 43.23, 8.06],
    [5.2, 44.43, 43.23, 2.47],
    [5.2, 36.12, 43.23, 2.63],
    [5.2, 9.26, 89.58, 4.46],
  ],
  quote_089: [
    [13.02, 30.09, 74.22, 22.97],
    [21.12, 72.67, 66.15, 5.34],
    [13.02, 23.28, 1.72, 7.38],
    [13.01, 69.88, 6.26, 11.13],
  ],
  chart_058: [
    [5.21, 15.72, 89.56, 4.46],
    [5.2, 9.26, 89.56, 2.47],
    [5.21, 33.33, 88.42, 56.12],
  ],
  chart_042: [
    [20.57, 9.29, 58.86, 4.46],
    [21.25, 42.29, 56.37, 35.53],
    [20.57, 27.78, 58.86, 2.47],
  ],
};

const split_ids = new Set(['two-column_003']);

export const SLOT_LAYOUT_SOURCE: readonly SlotLayoutSource[] = rows.map(([id, types]) => {
  const source: SlotLayoutSource = { id, category: id.slice(0, id.lastIndexOf('_')), types };
  if (split_ids.has(id)) source.isSplit = true;
  const geometry = measured[id];
  if (geometry) source.geometry = geometry;
  return source;
});
