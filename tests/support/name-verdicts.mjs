// Names and the block-list category the test words file gives them (tests/support/test-blocked-words.txt).
// The page's policy (tests/ui) and the server's rename rule (tests/hosted) are both held to it.
export const nameVerdicts = [
  ["Steve", null],
  ["badger", "racial-slurs"],
  ["BADGER", "racial-slurs"],
  ["bbaaddgggerrr", "racial-slurs"],
  ["b4dg3r", "racial-slurs"],
  ["b_a_d_g_e_r", "racial-slurs"],
  ["xxbadgerxx", "racial-slurs"],
  ["badger2026", "racial-slurs"],
  ["walrus1", "nazi-glorification"],
  ["wa1rus", null],
  ["w4lrus", "nazi-glorification"],
  ["turn1p", "homophobic-slurs"],
  ["soggy_bread", "explicit-abuse"],
  ["puddl3", "explicit-abuse"],
  ["pud", null],
  ["turnipbadger", "racial-slurs"],
  ["2badger6", "racial-slurs"],
  ["badge", null],
  ["", null],
];
