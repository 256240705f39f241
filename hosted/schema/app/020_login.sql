-- The sign-in function's rules. The function itself only carries requests here, writes the mail
-- and signs the session these rules approve.
CREATE FUNCTION orvel_private.login_refusal(p_status integer, p_error text) RETURNS jsonb
LANGUAGE sql IMMUTABLE
AS $$ SELECT jsonb_build_object('status', p_status, 'error', p_error) $$;

CREATE FUNCTION orvel_private.login_open_challenge(p_email text, p_user uuid) RETURNS jsonb
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_secret text := encode(public.gen_random_bytes(32), 'hex');
  v_code text := orvel_private.new_code();
  v_id uuid;
  v_retry timestamptz := now() + make_interval(secs => orvel_private.setting('login_resend_delay_seconds'));
BEGIN
  UPDATE orvel_private.login_challenges SET closed_at = now() WHERE email = p_email AND closed_at IS NULL;
  INSERT INTO orvel_private.login_challenges (email, user_id, secret_hash, code_hash, expires_at, retry_at)
  VALUES (p_email, p_user, public.digest(v_secret, 'sha256'), orvel_private.code_hash(v_secret, v_code),
          now() + make_interval(secs => orvel_private.setting('login_code_lifetime_seconds')), v_retry)
  RETURNING id INTO v_id;
  RETURN jsonb_build_object(
    'challenge', jsonb_build_object('challengeId', v_id, 'challengeSecret', v_secret, 'email', p_email,
                                    'retryAt', (extract(epoch FROM v_retry) * 1000)::bigint),
    -- an address without an account gets no mail, but the same answer
    'mail', CASE WHEN p_user IS NULL THEN NULL ELSE jsonb_build_object('to', p_email, 'code', v_code) END);
END
$$;

CREATE FUNCTION orvel_private.login_request(p_email text, p_password text) RETURNS jsonb
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_email text := lower(btrim(coalesce(p_email, '')));
  v_user auth.users;
  v_ok boolean;
BEGIN
  IF length(v_email) > 254 OR v_email !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' THEN
    RETURN orvel_private.login_refusal(400, 'Enter a valid email address.');
  END IF;
  IF p_password IS NULL OR length(p_password) < 8 OR length(p_password) > 512 THEN
    RETURN orvel_private.login_refusal(400, 'Enter a password of 8 to 512 characters.');
  END IF;
  IF NOT orvel_private.rate_hit('login:' || v_email, orvel_private.setting('login_requests_per_address'),
                                orvel_private.setting('login_window_seconds')) THEN
    RETURN orvel_private.login_refusal(429, 'Too many sign-in attempts. Try again later.');
  END IF;
  SELECT * INTO v_user FROM auth.users WHERE email = v_email;
  -- Unknown addresses pay for the same bcrypt comparison and get the same sentence.
  v_ok := public.crypt(p_password, coalesce(v_user.encrypted_password, (SELECT hash FROM auth.gw_dummy_hash)))
          = v_user.encrypted_password;
  IF NOT coalesce(v_ok, false) OR v_user.email_confirmed_at IS NULL
     OR (v_user.banned_until IS NOT NULL AND v_user.banned_until > now()) THEN
    RETURN orvel_private.login_refusal(400, 'The email or password is incorrect.');
  END IF;
  RETURN orvel_private.login_open_challenge(v_email, v_user.id);
END
$$;

CREATE FUNCTION orvel_private.login_find(p_id text, p_secret text) RETURNS orvel_private.login_challenges
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v orvel_private.login_challenges;
BEGIN
  IF coalesce(p_id, '') !~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
     OR coalesce(p_secret, '') !~ '^[0-9a-f]{64}$' THEN
    RETURN NULL;
  END IF;
  SELECT * INTO v FROM orvel_private.login_challenges
  WHERE id = p_id::uuid AND secret_hash = public.digest(p_secret, 'sha256') FOR UPDATE;
  RETURN v;
END
$$;

CREATE FUNCTION orvel_private.login_resend(p_id text, p_secret text) RETURNS jsonb
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v orvel_private.login_challenges := orvel_private.login_find(p_id, p_secret);
BEGIN
  IF v.id IS NULL OR v.closed_at IS NOT NULL OR v.verified_at IS NOT NULL OR v.expires_at <= now() THEN
    RETURN orvel_private.login_refusal(400, 'This sign-in expired. Start again.');
  END IF;
  IF now() < v.retry_at THEN
    RETURN orvel_private.login_refusal(429, 'Wait a moment before asking for another code.');
  END IF;
  IF NOT orvel_private.rate_hit('resend:' || v.email, orvel_private.setting('login_resends_per_address'),
                                orvel_private.setting('login_window_seconds')) THEN
    RETURN orvel_private.login_refusal(429, 'Too many codes were sent. Try again later.');
  END IF;
  RETURN orvel_private.login_open_challenge(v.email, v.user_id);
END
$$;

CREATE FUNCTION orvel_private.login_verify(p_id text, p_secret text, p_code text) RETURNS jsonb
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v orvel_private.login_challenges;
BEGIN
  IF coalesce(p_code, '') !~ '^[0-9]{8}$' THEN
    RETURN orvel_private.login_refusal(400, 'Enter the 8-digit code.');
  END IF;
  v := orvel_private.login_find(p_id, p_secret);
  IF v.id IS NULL OR v.closed_at IS NOT NULL OR v.verified_at IS NOT NULL OR v.expires_at <= now()
     OR v.wrong_codes >= orvel_private.setting('login_wrong_codes') THEN
    RETURN orvel_private.login_refusal(400, 'This code expired. Ask for a new one.');
  END IF;
  IF v.user_id IS NULL OR v.code_hash <> orvel_private.code_hash(p_secret, p_code) THEN
    UPDATE orvel_private.login_challenges SET wrong_codes = wrong_codes + 1 WHERE id = v.id;
    RETURN orvel_private.login_refusal(400, 'The code is incorrect.');
  END IF;
  UPDATE orvel_private.login_challenges SET verified_at = now(), closed_at = now() WHERE id = v.id;
  RETURN jsonb_build_object('userId', v.user_id, 'challengeId', v.id);
END
$$;

-- Marks the session just opened for a verified challenge as approved; each challenge opens one.
CREATE FUNCTION orvel_private.login_approve(p_challenge uuid, p_session uuid) RETURNS boolean
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v_user uuid;
BEGIN
  UPDATE orvel_private.login_challenges c SET session_id = p_session
  FROM auth.sessions s
  WHERE c.id = p_challenge AND c.verified_at IS NOT NULL AND c.session_id IS NULL
    AND c.verified_at > now() - interval '1 minute' AND s.id = p_session AND s.user_id = c.user_id
  RETURNING c.user_id INTO v_user;
  IF v_user IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'The challenge cannot open this session.';
  END IF;
  INSERT INTO orvel_private.approved_sessions (session_id, user_id) VALUES (p_session, v_user);
  RETURN true;
END
$$;

REVOKE ALL ON ALL FUNCTIONS IN SCHEMA orvel_private FROM PUBLIC;
-- The sign-in function runs as service_role, like any function a hosted project deploys.
GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA orvel_private TO service_role;
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA orvel_private TO service_role;
