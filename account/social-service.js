// The Socials' requests to the hosted project. Each one first runs the session check and the
// profile sync; except for the profile view's two, every failure reaches the caller as one Error
// whose message is the text to show.
import { isUuid } from "./account-rules.js";
import { socialClient } from "./social-client.js";
import { failureOf, isMissingSchema, socialErrorText } from "./social-errors.js";
import { prepareSocial, socialCooldown, socialNow } from "./social-session.js";
import {
  buildDetail, buildMessages, buildPlayer, buildSnapshot, cleanQuery, fallbackSearchRows, messageLimit, otherIds,
  prefixPattern,
} from "./social-records.js";

export const tooLongText = "Messages can contain up to 500 characters.";
export const invalidProfileText = "Invalid Orvel profile.";
export const profileGoneText = "This Orvel profile is no longer available.";
export const mutualMissingText = "Mutual friends need the Social profiles server update.";

const profileColumns = "user_id,minecraft_id,minecraft_name,avatar_url,last_seen";
const messageColumns = "id,friendship_id,sender_id,body,attachment_kind,attachment_path,attachment_name," +
  "attachment_mime,attachment_size,created_at";
// A search answer longer than this is not a search answer.
const resultLimit = 50;

const mentions = (failure, word) =>
  typeof failure?.message === "string" && failure.message.toLowerCase().includes(word);

export function createSocialService({ blocklist, projectOrigin, collator = new Intl.Collator() }) {
  const client = () => {
    const installed = socialClient();
    if (!installed) throw new Error("Orvel Social is not available.");
    return installed;
  };
  const player = (row) => buildPlayer(row, { blocklist, now: socialNow() });

  // Every failure as the one text of the error rule.
  async function ruled(work) {
    try {
      return await work();
    } catch (failure) {
      throw new Error(socialErrorText(failure, socialCooldown(), socialNow()), { cause: failure });
    }
  }

  async function loadProfiles(ids) {
    const found = new Map();
    if (ids.length === 0) return found;
    const read = (columns) => client().from("social_profiles").select(columns).in("user_id", ids);
    let result = await read(profileColumns);
    if (result.error && mentions(result.error, "avatar_url")) result = await read(profileColumns.replace(",avatar_url", ""));
    if (result.error) throw failureOf(result);
    const { data } = result;
    for (const row of Array.isArray(data) ? data : []) {
      const built = player(row);
      if (built) found.set(built.userId, built);
    }
    return found;
  }

  async function loadSocialSnapshot(account) {
    return ruled(async () => {
      const me = await prepareSocial(account);
      const [friendships, requests] = await Promise.all([
        client().from("friendships").select("id,member_a,member_b,created_at").order("created_at", { ascending: false }),
        client().from("friend_requests").select("id,sender_id,receiver_id,created_at")
          .order("created_at", { ascending: false }),
      ]);
      if (friendships.error) throw failureOf(friendships);
      if (requests.error) throw failureOf(requests);
      const profiles = await loadProfiles(otherIds(me.id, friendships.data, requests.data));
      return buildSnapshot(me.id, friendships.data, requests.data, profiles, collator);
    });
  }

  // Rows from the search become players from their full profiles where those can be read.
  async function completePlayers(me, rows) {
    const own = String(me.id).toLowerCase();
    const others = (Array.isArray(rows) ? rows : []).slice(0, resultLimit)
      .filter((row) => isUuid(row?.user_id) && row.user_id.toLowerCase() !== own);
    const full = await loadProfiles([...new Set(others.map((row) => row.user_id.toLowerCase()))]);
    const players = [];
    for (const row of others) {
      const built = full.get(row.user_id.toLowerCase()) ?? player(row);
      if (built && !players.some((p) => p.userId === built.userId)) players.push(built);
    }
    return players;
  }

  async function searchSocialPlayers(account, query) {
    const cleaned = cleanQuery(query);
    if (cleaned.length < 2) return [];
    return ruled(async () => {
      const me = await prepareSocial(account);
      const found = await client().rpc("social_search_players", { p_query: cleaned });
      const { error } = found;
      if (!error) return completePlayers(me, found.data);
      if (error.code !== "PGRST202" && !mentions(error, "social_search_players")) throw failureOf(found);
      const fallback = await client().from("social_profiles").select("user_id,minecraft_id,minecraft_name,last_seen")
        .ilike("minecraft_name", prefixPattern(cleaned)).neq("user_id", me.id).limit(fallbackSearchRows);
      if (fallback.error) throw failureOf(fallback);
      return completePlayers(me, (fallback.data ?? []).slice(0, fallbackSearchRows));
    });
  }

  const call = (account, name, args) => ruled(async () => {
    await prepareSocial(account);
    const result = await client().rpc(name, args);
    if (result.error) throw failureOf(result);
  });

  const sendSocialFriendRequest = (account, name) =>
    call(account, "social_send_friend_request", { p_minecraft_name: String(name ?? "").trim() });
  const respondToSocialFriendRequest = (account, requestId, accept) =>
    call(account, "social_respond_friend_request", { p_request_id: requestId, p_accept: accept === true });
  const cancelSocialFriendRequest = (account, requestId) =>
    call(account, "social_cancel_friend_request", { p_request_id: requestId });

  async function loadSocialMessages(account, friendshipId) {
    return ruled(async () => {
      const me = await prepareSocial(account);
      const result = await client().from("social_messages").select(messageColumns)
        .eq("friendship_id", friendshipId).order("created_at", { ascending: false }).limit(100);
      if (result.error) throw failureOf(result);
      return buildMessages(Array.isArray(result.data) ? result.data.slice(0, 100) : [], me.id);
    });
  }

  async function sendSocialMessage(account, friendshipId, text) {
    const body = String(text ?? "").trim();
    if (body === "") return;
    return ruled(async () => {
      // Counted as the server counts, by character rather than by UTF-16 unit.
      if (Array.from(body).length > messageLimit) throw new Error(tooLongText);
      const me = await prepareSocial(account);
      const result = await client().from("social_messages")
        .insert({ friendship_id: friendshipId, sender_id: me.id, body });
      if (result.error) throw failureOf(result);
    });
  }

  // The profile view's reads keep their own texts.
  async function loadProfile(account, target) {
    const id = target?.userId;
    if (!isUuid(id)) throw new Error(invalidProfileText);
    await prepareSocial(account);
    const [profile, details] = await Promise.all([
      client().from("social_profiles").select("created_at").eq("user_id", id).limit(1).maybeSingle(),
      client().from("social_profile_details").select("bio,pronouns,quote,banner_color,banner_path")
        .eq("user_id", id).limit(1).maybeSingle(),
    ]);
    if (profile.error) throw new Error(String(profile.error.message ?? ""), { cause: profile.error });
    if (!profile.data) throw new Error(profileGoneText);
    if (details.error) {
      if (isMissingSchema(details.error)) return buildDetail(null, profile.data, projectOrigin, false);
      throw new Error(String(details.error.message ?? ""), { cause: details.error });
    }
    return buildDetail(details.data, profile.data, projectOrigin, true);
  }

  async function loadMutual(account, userId) {
    if (!isUuid(userId)) throw new Error(invalidProfileText);
    await prepareSocial(account);
    const { data, error } = await client().rpc("social_mutual_friends", { p_target: userId });
    if (error) {
      if (isMissingSchema(error)) throw new Error(mutualMissingText, { cause: error });
      throw new Error(String(error.message ?? ""), { cause: error });
    }
    return (Array.isArray(data) ? data.slice(0, 500) : []).map(player).filter(Boolean);
  }

  return {
    loadSocialSnapshot, searchSocialPlayers, sendSocialFriendRequest, respondToSocialFriendRequest,
    cancelSocialFriendRequest, loadSocialMessages, sendSocialMessage,
    profiles: { load: loadProfile, mutual: loadMutual },
  };
}
